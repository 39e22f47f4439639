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
# The builds take CMAKE_BUILD_PARALLEL_LEVEL when it is set (a machine shared with other builds).
build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}

# Line tables are what the sanitizers' reports print; full debug information would cost an eighth
# of the build. The shared library's relative relocations packed (glibc 2.36): sanitized, it has
# close to a million, applied whenever a program that loads it starts. (Test programs are linked
# at a fixed address and carry almost none; tests/CMakeLists.txt.)
relr=-Wl,-z,pack-relative-relocs
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOKRA_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_SHARED_LINKER_FLAGS=$relr \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=OFF -DVOKRA_WARNINGS_AS_ERRORS=ON >/dev/null
# The Release configuration is written while the sanitizer build runs; what it says on standard
# error is shown once the build is done.
release_log=$(mktemp)
trap 'rm -f "$release_log"' EXIT
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=ON -DVOKRA_WARNINGS_AS_ERRORS=ON >/dev/null 2>"$release_log" &
release_configure=$!
cmake --build build/sanitize -j "$build_jobs"
release_configured=0
wait "$release_configure" || release_configured=$?
cat "$release_log" >&2
[ "$release_configured" -eq 0 ]
cmake --build build/release -j "$build_jobs"

# Tests write only into the build tree and temporary folders: a file they leave in the checkout
# (a layout file of a program run in the wrong folder, say) fails the run by name.
left_in_checkout() { git ls-files --others --exclude-standard 2>/dev/null | sort; }
before=$(left_in_checkout)

bash scripts/sandbox.sh ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 600
bash scripts/sandbox.sh ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600

left=$(comm -13 <(echo "$before") <(left_in_checkout))
if [ -n "$left" ]; then
  echo "The tests left files in the checkout:" >&2
  echo "$left" >&2
  exit 1
fi
