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

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOKRA_SANITIZE=ON \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKRA_BUILD_TESTS=ON -DVOKRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/sanitize -j "$jobs"

# The Release build compiles at the lowest priority while the sanitizer suite runs: the suite's
# waits and single-threaded stretches leave about a quarter of the machine idle, which the build
# takes, while every test still gets the cores it asks for. Its output follows the suite's.
# A process group of its own (job control) but the same session: the kernel's automatic
# scheduling groups are per session, and in a group of its own the build would take an equal
# share of the machine from the tests whatever its priority.
release_log=build/release-build.log
set -m
nice -n 19 cmake --build build/release -j "$jobs" </dev/null >"$release_log" 2>&1 &
release_build=$!
set +m
trap 'kill -- -"$release_build" 2>/dev/null || true' EXIT

suite=0
bash scripts/sandbox.sh ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 600 || suite=$?
if [ "$suite" -ne 0 ]; then
  exit "$suite"
fi
built=0
wait "$release_build" || built=$?
trap - EXIT
cat "$release_log"
if [ "$built" -ne 0 ]; then
  echo "run_tests: the Release build failed" >&2
  exit "$built"
fi

bash scripts/sandbox.sh ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 600
