#!/bin/sh
# Runs a test program on a virtual display of its own. The X server picks a free
# display number itself (-displayfd), so tests started side by side never race for one.
# Usage: run-own-display.sh <program> [arguments...]
set -eu
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; rm -f "$fifo"' EXIT INT TERM
read -r display <"$fifo"
DISPLAY=":$display" "$@"
