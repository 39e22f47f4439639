#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
#   sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) in build/sanitize: tests
#   Release build in build/release: the same tests, and the benchmarks (built here, run with
#   scripts/run_benchmarks.sh)
# Both builds run the suite, so a library that links only by luck in one configuration fails here.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_deps.sh
jobs=$(nproc)

# Line tables are what the sanitizers' reports print; full debug information would cost an eighth
# of the build. Relative relocations packed (glibc 2.36): the sanitized renderer library has close
# to a million, applied whenever a test or the debugger starts.
relr=-Wl,-z,pack-relative-relocs
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOKRA_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_SHARED_LINKER_FLAGS=$relr -DCMAKE_EXE_LINKER_FLAGS=$relr \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/release -j "$jobs"

bash scripts/sandbox.sh ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 600
bash scripts/sandbox.sh ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600
