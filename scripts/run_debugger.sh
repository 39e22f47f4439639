#!/usr/bin/env bash
# Sets up the machine, builds the debugger in Release and starts it; arguments go to the program.
# With --demo first, the scripted test server is built too and serves its `actors` scenario on the
# loopback address, the debugger connects to it, and the server ends with the debugger.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
if [ "${1:-}" = "--demo" ]; then
  demo=1
  shift
fi

bash scripts/install_deps.sh
# A build of its own, without the test suite or the benchmarks (neither their frameworks nor their
# tools are looked for), whose one extra program, the test server, is built for the demo alone.
build=build/debugger
# CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many compilers may run at once. A warning does not
# stop this build: the test script's Release build compiles the same sources with the same flags
# and stops at any.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVOKRA_BUILD_TESTS=OFF -DVOKRA_BUILD_BENCHMARKS=OFF -DVOKRA_BUILD_TEST_SERVER=ON >/dev/null
if [ "$demo" = 0 ]; then
  cmake --build "$build" -j "$jobs" --target vokra_debugger
  exec "$build/bin/vokra_debugger" "$@"
fi

cmake --build "$build" -j "$jobs" --target vokra_debugger vokra_test_server
# Port 0: the system picks a free one, which the server prints.
log=$(mktemp)
"$build/bin/vokra_test_server" actors 0 >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$log"' EXIT
address=
for _ in $(seq 100); do
  address=$(sed -n 's/^Serving scenario actors on \([0-9.]*:[0-9]*\)$/\1/p' "$log")
  [ -n "$address" ] && break
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "The test server did not start:" >&2
  cat "$log" >&2
  exit 1
fi
"$build/bin/vokra_debugger" --connect "$address" "$@"
