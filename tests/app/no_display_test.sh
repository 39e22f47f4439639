#!/usr/bin/env bash
# Starts the debugger without any display: it must say why on standard error and end with
# status 2, having opened nothing.
set -u
program=$1
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 2 ] || ! grep -qx "Failed to initialize GLFW!" <<<"$err"; then
  echo "FAIL: status $status, stderr '$err'"
  exit 1
fi
