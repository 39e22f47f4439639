#!/usr/bin/env bash
# Sets up the machine, builds the debugger in Release and starts it; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target vokra_debugger
exec build/release/bin/vokra_debugger "$@"
