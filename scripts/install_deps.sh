#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent and quiet on success; on failure the apt output is shown.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libfilament-dev libfilament-tools
  libimgui-dev libglfw3-dev libx11-dev libxrandr-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  libhdf5-dev hdf5-tools python3-h5py
  picojson-dev libtinyobjloader-dev libtinyxml2-dev libdraco-dev libmeshoptimizer-dev libstb-dev zlib1g-dev
  libeigen3-dev fontconfig libembree-dev libcgal-dev libopenvdb-dev
  assimp-utils admesh libassimp-dev
  jq rapidjson-dev
  fonts-roboto fonts-roboto-unhinted
  xvfb xauth x11-utils xdotool imagemagick iproute2 util-linux
  libtinygltf-dev assimp-utils libassimp-dev admesh pngcheck gltfpack draco openssl locales libpng-dev
  libzmq3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    sudo=sudo
  else
    sudo=
  fi
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  export DEBIAN_FRONTEND=noninteractive
  if ! { $sudo apt-get update -qq -o DPkg::Lock::Timeout=600 && $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install_deps: apt-get failed for: ${missing[*]}" >&2
    exit 1
  fi
fi

# Fonts that no Debian package brings, from pinned and checksummed npm packages.
bash "$(dirname "$0")/fetch_fonts.sh"

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
log=${log:-$(mktemp)}
trap 'rm -f "$log"' EXIT

# npm packages the tests use, pinned by version and by the SHA-512 of their tarball, unpacked
# into /opt/vokra/npm/NAME-VERSION. Usage: npm_package NAME VERSION INTEGRITY
npm_package() {
  local name=$1 version=$2 integrity=$3
  local dest=/opt/vokra/npm/$name-$version
  [ -f "$dest/package.json" ] && return 0
  local work
  work=$(mktemp -d)
  if ! (cd "$work" && npm pack --silent "$name@$version") >"$log" 2>&1; then
    cat "$log" >&2
    echo "install_deps: npm pack failed for $name@$version" >&2
    rm -rf "$work"
    exit 1
  fi
  local tarball actual
  tarball=$(ls "$work"/*.tgz)
  actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [ "$actual" != "$integrity" ]; then
    echo "install_deps: $name@$version has integrity $actual, expected $integrity" >&2
    rm -rf "$work"
    exit 1
  fi
  $sudo mkdir -p "$dest"
  $sudo tar -xzf "$tarball" -C "$dest" --strip-components=1
  rm -rf "$work"
}

# The Khronos glTF validator, run by tests/assets/validate_gltf.js.
npm_package gltf-validator 2.0.0-dev.3.10 \
  sha512-odJ4k0tRkGXiDGn78yDBg+fBbAIvBnXxh3RwAta0emSxGtyagFE8B4xELB1oYe3S5RD8Ci3uZAsZaascH2LAEQ==
