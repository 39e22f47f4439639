#!/usr/bin/env bash
# Fetches the npm packages the project needs and no Debian package brings: the fonts the
# application shell embeds (Roboto Mono, Font Awesome 5 Free Solid) into .deps/fonts, and the
# Khronos glTF validator the tests run (tests/assets/validate_gltf.js) into /opt/vokra/npm.
# Each comes at a pinned version whose tarball must match its recorded SHA-512 before anything
# is taken out of it. Idempotent: a package whose files are in place from a tarball of the same
# checksum is skipped; the missing ones are fetched in one npm call.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# package@version | integrity (npm view NAME@VERSION dist.integrity) | destination (relative to
# the tree, or absolute) | files taken out, tarball path=file name, ...; none: the whole package
packages=(
  "@expo-google-fonts/roboto-mono@0.4.2|sha512-TkWqMKicHKbWclt3dZuzHgBXE4OZgenz+Bp8XT26/wKcWvUXnzGvS7C140QYCsq+CKZsa+0JTZppq2Wfyx0SCQ==|.deps/fonts|package/400Regular/RobotoMono_400Regular.ttf=RobotoMono-Regular.ttf,package/700Bold/RobotoMono_700Bold.ttf=RobotoMono-Bold.ttf,package/400Regular_Italic/RobotoMono_400Regular_Italic.ttf=RobotoMono-Italic.ttf"
  "@fortawesome/fontawesome-free@5.15.4|sha512-eYm8vijH/hpzr/6/1CJ/V/Eb1xQFW2nnUKArb3z+yUWv7HTwj6M7SP957oMjfZjAHU6qpoNc2wQvIxBLWYa/Jg==|.deps/fonts|package/webfonts/fa-solid-900.ttf=fa-solid-900.ttf"
  "gltf-validator@2.0.0-dev.3.10|sha512-odJ4k0tRkGXiDGn78yDBg+fBbAIvBnXxh3RwAta0emSxGtyagFE8B4xELB1oYe3S5RD8Ci3uZAsZaascH2LAEQ==|/opt/vokra/npm/gltf-validator-2.0.0-dev.3.10|"
)

fail() { echo "fetch_npm: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fields of an entry: package, integrity, destination, files.
split() {
  IFS='|' read -r package integrity dest files <<<"$1"
  case "$dest" in
    /*) ;;
    *) dest="$root/$dest" ;;
  esac
}

stamp_of() { echo "$dest/.$(echo "$package" | tr '/@' '__').integrity"; }

in_place() {
  [ -f "$(stamp_of)" ] && [ "$(cat "$(stamp_of)")" = "$integrity" ] || return 1
  if [ -z "$files" ]; then
    [ -f "$dest/package.json" ]
    return
  fi
  local pair
  IFS=',' read -r -a pairs <<<"$files"
  for pair in "${pairs[@]}"; do
    [ -s "$dest/${pair#*=}" ] || return 1
  done
}

# The tarball checked, then its files (or the whole package) put in place, each file replaced
# whole so that a reader never sees half of one.
install_from() {
  local tarball=$1 actual
  actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  [ "$actual" = "$integrity" ] || fail "$package: checksum mismatch (expected $integrity, got $actual)"
  local unpacked="$work/unpacked.$RANDOM"
  mkdir -p "$unpacked"
  if [ -z "$files" ]; then
    tar -xzf "$tarball" -C "$unpacked" --strip-components=1
    $sudo mkdir -p "$(dirname "$dest")"
    $sudo rm -rf "$dest.new" "$dest.old"
    $sudo cp -r "$unpacked" "$dest.new"
    if [ -e "$dest" ]; then $sudo mv "$dest" "$dest.old"; fi
    $sudo mv "$dest.new" "$dest"
    $sudo rm -rf "$dest.old"
  else
    local pair member name
    IFS=',' read -r -a pairs <<<"$files"
    mkdir -p "$dest"
    for pair in "${pairs[@]}"; do
      member=${pair%%=*}
      name=${pair#*=}
      tar -xzf "$tarball" -C "$unpacked" "$member" || fail "$package has no $member"
      cp "$unpacked/$member" "$dest/$name.tmp"
      mv "$dest/$name.tmp" "$dest/$name"
    done
  fi
  echo "$integrity" | $sudo tee "$(stamp_of)" >/dev/null
}

missing=()
for entry in "${packages[@]}"; do
  split "$entry"
  in_place || missing+=("$entry")
done
[ ${#missing[@]} -eq 0 ] && exit 0

command -v npm >/dev/null || fail "npm is needed to fetch ${missing[*]%%|*} and was not found"
wanted=()
for entry in "${missing[@]}"; do wanted+=("${entry%%|*}"); done
# npm pack writes one tarball per package and prints their names in the order asked.
if ! (cd "$work" && npm pack --silent "${wanted[@]}") >"$work/tarballs" 2>"$work/npm.log"; then
  cat "$work/npm.log" >&2
  fail "npm pack ${wanted[*]} failed"
fi
mapfile -t tarballs <"$work/tarballs"
[ ${#tarballs[@]} -eq ${#missing[@]} ] || fail "npm pack wrote ${#tarballs[@]} tarballs for ${#missing[@]} packages"
for i in "${!missing[@]}"; do
  split "${missing[$i]}"
  [ -f "$work/${tarballs[$i]}" ] || fail "npm pack $package wrote no tarball"
  install_from "$work/${tarballs[$i]}"
done
