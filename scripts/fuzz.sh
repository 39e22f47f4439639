#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UBSan in build/fuzz and
# runs each for the given number of seconds (default 300), starting from its seeds; new inputs
# go to build/fuzz/corpus/NAME and crashes to build/fuzz/crashes/NAME.
# Usage: bash scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
shift || true
bash scripts/install_deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOKRA_FUZZ=ON \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ninja -C build/fuzz -t targets all | sed -n 's/^\([a-z0-9_]*\)_fuzzer: .*/\1/p' | sort -u)
fi
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzzer}"

for name in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$name crashes=build/fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  echo "== $name for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=0 bash scripts/sandbox.sh "build/fuzz/bin/${name}_fuzzer" \
    -max_total_time="$seconds" -artifact_prefix="$crashes/" -print_final_stats=1 \
    "$corpus" "tests/fuzz/$name" || echo "$name stopped with a finding: see $crashes"
done
