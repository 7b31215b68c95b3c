#!/usr/bin/env bash
# The SIP engine's resident memory over 4000 MESSAGEs from distinct senders and
# 800 short calls (or the numbers given), sent by sipp, in a Release build and
# a network namespace with only loopback.
# Usage: bench/run-sip-memory-bench.sh [messages] [calls]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target sip_memory_bench -j3 > /dev/null
tests/fixtures/sip/run-isolated.sh "$top/build-bench/bin/sip_memory_bench" "$top/bench/sipp" "${1:-4000}" "${2:-800}"
