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
  libeigen3-dev fontconfig libembree-dev libcgal-dev
  assimp-utils admesh libassimp-dev
  jq rapidjson-dev
  fonts-roboto fonts-roboto-unhinted
  xvfb xauth x11-utils xdotool imagemagick iproute2 util-linux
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
