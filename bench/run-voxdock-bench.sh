#!/usr/bin/env bash
# The softphone in a Release build and a network namespace with only loopback:
#   bench/run-voxdock-bench.sh popup [calls]      the logged-in program, every plugin,
#                                                 INVITE -> offer popup mapped on the display, and
#                                                 INVITE -> 180 beside a bare liblinphone core (200 calls)
#   bench/run-voxdock-bench.sh messages [count]   the logged-in program, 2,000 SIP MESSAGEs
#                                                 from one sender: resident memory growth
#   bench/run-voxdock-bench.sh offer [calls]      the plugin alone: INVITE -> offer signal, 50 calls
#   bench/run-voxdock-bench.sh day [calls]        the plugin alone, 1,000 calls: memory and accept latency
# VEXTO_BENCH_WRAP="heaptrack -o <file>" runs the program of popup|messages under heaptrack.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=${1:-popup}

scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
if [[ $mode == popup || $mode == messages ]]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=ON -DVEXTO_BUILD_BENCH=ON > /dev/null
    cmake --build build-bench --target stage_bench -j3 > /dev/null
    [[ $EUID -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
    exec tests/fixtures/sip/run-isolated.sh xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$top/build-bench/bin/stage_bench" "$mode" "${2:-}" "$top/build-bench/bin/Vexto"
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target voxdock_bench -j3 > /dev/null
[[ $mode == offer ]] && mode=popup
tests/fixtures/sip/run-isolated.sh "$top/build-bench/bin/voxdock_bench" "$mode" ${2:+"$2"}
