#!/bin/sh
# Runs a test program on an X display of its own, so that no window of a test
# running beside it can take the keyboard focus it checks or types into.
# Usage: own-display.sh <program> [arguments...]
set -u
ready=$(mktemp -u)
mkfifo "$ready"
# -displayfd picks a free display number itself (no race between tests).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" 2>/dev/null &
server=$!
read -r display <"$ready"
rm -f "$ready"
if [ -z "$display" ]; then
    echo "own-display: Xvfb did not start" >&2
    exit 1
fi
status=0
DISPLAY=":$display" "$@" || status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
