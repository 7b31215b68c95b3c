#!/usr/bin/env bash
# One agent's shifts in a Release build: every fixture on loopback, the
# program under Xvfb, in a network namespace with only loopback:
#   bench/run-shift-bench.sh [calls] [chats] [open]     (defaults 200 and 50;
#   "open": the agent leaves every screen pop's tab open)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=ON -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target shift_bench -j3 > /dev/null
[[ $EUID -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
tests/fixtures/sip/run-isolated.sh xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$top/build-bench/bin/shift_bench" "${1:-200}" "${2:-50}" "$top/build-bench/bin/Vexto" "${3:-}"
