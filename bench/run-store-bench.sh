#!/usr/bin/env bash
# What each outside source makes the program write or keep (store_bench), in a
# Release build, in a network namespace with only loopback, on a virtual display:
#   bench/run-store-bench.sh [seconds per source]     (default 30)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=ON -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target store_bench -j3 > /dev/null
[[ $EUID -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
xvfb-run -a -s "-screen 0 1280x1024x24" tests/fixtures/sip/run-isolated.sh \
    "$top/build-bench/bin/store_bench" "${1:-30}" "$top/build-bench/bin/Vexto"
