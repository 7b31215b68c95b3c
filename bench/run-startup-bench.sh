#!/usr/bin/env bash
# Start-up and idle cost of the program (Release, no login: "-m -l none", a
# private HOME, no plugins enabled) against a bare Qt Widgets program, on a
# virtual display: exec -> main window mapped in paired rounds (medians and
# ratio), then idle RSS/PSS of the process and its children and the idle
# wake-ups per minute.
# Usage: bench/run-startup-bench.sh [rounds] [idle seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-25}
idle=${2:-60}
cd "$top"

scripts/setup.sh scripts/packages.txt scripts/bench-packages.txt
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target Vexto bare_widgets startup_bench -j3 > /dev/null

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QUICK_BACKEND=${QT_QUICK_BACKEND:-software}
export QTWEBENGINE_DISABLE_SANDBOX=1

xvfb-run -a -s "-screen 0 1280x1024x24" \
    build-bench/bin/startup_bench --rounds "$rounds" --idle-seconds "$idle" \
    build-bench/bin/bare_widgets -- "$top/build-bench/bin/Vexto" -m -l none
