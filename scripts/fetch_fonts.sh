#!/usr/bin/env bash
# Fetches the fonts the application shell embeds that Debian does not package (Roboto Mono and
# Font Awesome 5 Free Solid) into .deps/fonts. Each comes from an npm package at a pinned version
# whose tarball must match its recorded SHA-512 before any file is taken out of it.
# Idempotent: a package whose files are in place from a tarball of the same checksum is skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/.deps/fonts"

# package@version | integrity | tarball path=file name, ...
packages=(
  "@expo-google-fonts/roboto-mono@0.4.2|sha512-TkWqMKicHKbWclt3dZuzHgBXE4OZgenz+Bp8XT26/wKcWvUXnzGvS7C140QYCsq+CKZsa+0JTZppq2Wfyx0SCQ==|package/400Regular/RobotoMono_400Regular.ttf=RobotoMono-Regular.ttf,package/700Bold/RobotoMono_700Bold.ttf=RobotoMono-Bold.ttf,package/400Regular_Italic/RobotoMono_400Regular_Italic.ttf=RobotoMono-Italic.ttf"
  "@fortawesome/fontawesome-free@5.15.4|sha512-eYm8vijH/hpzr/6/1CJ/V/Eb1xQFW2nnUKArb3z+yUWv7HTwj6M7SP957oMjfZjAHU6qpoNc2wQvIxBLWYa/Jg==|package/webfonts/fa-solid-900.ttf=fa-solid-900.ttf"
)

fail() { echo "fetch_fonts: $*" >&2; exit 1; }
command -v npm >/dev/null || fail "npm is needed to fetch the fonts and was not found"
command -v node >/dev/null || fail "node is needed to check the fonts' checksums and was not found"

mkdir -p "$dest"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for entry in "${packages[@]}"; do
  IFS='|' read -r package integrity files <<<"$entry"
  stamp="$dest/.$(echo "$package" | tr '/@' '__').integrity"
  complete=1
  IFS=',' read -r -a pairs <<<"$files"
  for pair in "${pairs[@]}"; do
    [ -s "$dest/${pair#*=}" ] || complete=0
  done
  if [ "$complete" = 1 ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$integrity" ]; then
    continue
  fi

  dir="$work/$(echo "$package" | tr '/@' '__')"
  mkdir -p "$dir"
  if ! tarball=$(cd "$dir" && npm pack --silent "$package" 2>"$dir/npm.log" | tail -n 1); then
    cat "$dir/npm.log" >&2
    fail "npm pack $package failed"
  fi
  [ -f "$dir/$tarball" ] || fail "npm pack $package wrote no tarball"
  actual=$(node -e 'const c = require("crypto"), fs = require("fs");
    process.stdout.write("sha512-" + c.createHash("sha512").update(fs.readFileSync(process.argv[1])).digest("base64"));' \
    "$dir/$tarball")
  [ "$actual" = "$integrity" ] || fail "$package: checksum mismatch (expected $integrity, got $actual)"

  for pair in "${pairs[@]}"; do
    member=${pair%%=*}
    name=${pair#*=}
    tar -xzf "$dir/$tarball" -C "$dir" "$member" || fail "$package has no $member"
    cp "$dir/$member" "$dest/$name.tmp"
    mv "$dest/$name.tmp" "$dest/$name"
  done
  echo "$integrity" >"$stamp"
done
