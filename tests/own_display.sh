#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own, started here on a free display number and
# stopped when the command ends; the command's exit status is this script's.
# For tests that map windows and read the screen back by screenshot or drive it with xdotool:
# on a screen shared with other tests, one test's window would cover another's and clicks and
# pixels would land on the wrong program. Xvfb starts in the caller's network namespace (the
# test sandbox's), with the screen scripts/sandbox.sh gives every other test, or, for a case that
# needs a smaller one, the WIDTHxHEIGHT in VOKRA_TEST_SCREEN (tests/CMakeLists.txt, CASE_SCREEN).
set -uo pipefail

screen=${VOKRA_TEST_SCREEN:-1920x1080}
if ! [[ $screen =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "own_display: VOKRA_TEST_SCREEN is not WIDTHxHEIGHT: $screen" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Xvfb picks the first free number and writes it to the pipe once it accepts clients; if it
# fails to start, the pipe closes empty. Without -noreset the server resets whenever its last
# client leaves (a screenshot between two programs, say) and refuses connections meanwhile.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
number=
read -r number <"$work/display"
if [ -z "$number" ]; then
  echo "own_display: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

DISPLAY=:$number "$@"
