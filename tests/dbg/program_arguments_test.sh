#!/usr/bin/env bash
# Runs the debugger program with bad arguments: each must print its message on standard error,
# nothing on standard output, and end with status 1.
set -u
program=$1
failures=0
check() {
  local expected=$1; shift
  local out err status
  err=$("$program" "$@" 2>&1 >/dev/null)
  status=$?
  out=$("$program" "$@" 2>/dev/null)
  if [ "$status" -ne 1 ] || [ "$err" != "$expected" ] || [ -n "$out" ]; then
    echo "FAIL: $* -> status $status, stderr '$err', stdout '$out' (expected '$expected')"
    failures=$((failures + 1))
  fi
}
check "Unknown argument: --bogus" --bogus
check "Unknown argument: -x" --singleton -x
check "Invalid address" --connect 999.1.1.1
check "Invalid port number" --connect 1.2.3.4:99999
exit $failures
