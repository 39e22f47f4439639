#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up, with an Xvfb
# display of its own. No packet of what runs here, discovery broadcasts included, can leave
# the machine, and every GUI test has a display.
set -euo pipefail

if [ "${VOKRA_IN_SANDBOX:-}" != 1 ]; then
  export VOKRA_IN_SANDBOX=1
  exec unshare --net -- "$0" "$@"
fi

ip link set lo up
# An X server resets when its last client leaves and refuses connections while it does: a test
# that closes its display and opens it again at once would find none ("Failed to open display").
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$@"
