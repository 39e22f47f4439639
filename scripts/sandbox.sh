#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up, with an Xvfb
# display of its own. No packet of what runs here, discovery broadcasts included, can leave
# the machine, and every GUI test has a display. The X sockets' folder is private too: an X
# client that misses its namespace's abstract socket falls back to the socket file there, and
# in a shared folder that file may be another sandbox's display of the same number.
set -euo pipefail

if [ "${VOKRA_IN_SANDBOX:-}" != 1 ]; then
  export VOKRA_IN_SANDBOX=1
  exec unshare --net --mount -- "$0" "$@"
fi

ip link set lo up
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
# An X server resets when its last client leaves and refuses connections while it does: a test
# that closes its display and opens it again at once would find none ("Failed to open display").
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$@"
