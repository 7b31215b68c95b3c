#!/usr/bin/env bash
# Time from a phone's INVITE to the SIP engine's incomingCall signal, beside the
# bare SIP stack answering the same phone, over 50 calls each (or the number
# given), in a Release build and a network namespace with only loopback.
# Usage: bench/run-sip-bench.sh [calls]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh scripts/packages.txt
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target sip_incoming_bench -j3 > /dev/null
tests/fixtures/sip/run-isolated.sh "$top/build-bench/bin/sip_incoming_bench" "${1:-50}"
