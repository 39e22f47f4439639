#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with, and the npm packages no
# Debian package brings (scripts/fetch_npm.sh).
# With --bench-peers, also the libraries the benchmarks measure against (scripts/run_benchmarks.sh
# asks for them): the benchmarks build without them, leaving out the peer's side.
# Idempotent and quiet on success; on failure the apt output is shown.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libfilament-dev libfilament-tools
  libimgui-dev libglfw3-dev libx11-dev libxrandr-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  libhdf5-dev hdf5-tools
  picojson-dev libtinyobjloader-dev libtinyxml2-dev libtinygltf-dev libdraco-dev libmeshoptimizer-dev libstb-dev
  zlib1g-dev libeigen3-dev
  fontconfig fonts-roboto fonts-roboto-unhinted
  xvfb xauth x11-utils xdotool imagemagick iproute2 util-linux openssl locales
  # Independent tools the tests check our files and results with (Eigen above is one too).
  python3-h5py assimp-utils admesh pngcheck gltfpack draco jq
  # A corpus of mesh files no one here wrote, which the mesh readers are tested over.
  assimp-testmodels
)

# The benchmarks' peers, each linked into the benchmarks that measure against it alone; OpenMP
# comes with g++.
bench_peers=(
  libembree-dev libcgal-dev libopenvdb-dev rapidjson-dev libzmq3-dev libassimp-dev libpng-dev
  libflatbuffers-dev flatbuffers-compiler
)

# npm fetches the fonts and the glTF validator (scripts/fetch_npm.sh) and two tests run node:
# Debian's when the machine has neither of its own.
if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  packages+=(nodejs npm)
fi

case "${1:-}" in
  "") ;;
  --bench-peers) packages+=("${bench_peers[@]}") ;;
  *) echo "usage: $0 [--bench-peers]" >&2; exit 2 ;;
esac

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

# The fonts and the glTF validator, from pinned and checksummed npm packages.
bash "$(dirname "$0")/fetch_npm.sh"
