#!/usr/bin/env bash
# Sets up the machine with the benchmarks' peers too, builds the Release configuration and runs
# every benchmark program, one after the other, printing their results. They run inside the test
# sandbox, as they open sockets; arguments (such as --benchmark_filter=...) go to every program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh --bench-peers
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/release -j "$(nproc)"

status=0
for program in build/release/bench/*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  echo "== $(basename "$program")"
  bash scripts/sandbox.sh "$program" "$@" || status=1
done
exit "$status"
