#!/usr/bin/env bash
# The softphone plugin answering a phone through the fixture registrar, in a
# Release build and a network namespace with only loopback:
#   bench/run-voxdock-bench.sh popup [calls]   INVITE -> offer, 50 calls
#   bench/run-voxdock-bench.sh day [calls]     1,000 calls: memory and accept latency
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target voxdock_bench -j3 > /dev/null
tests/fixtures/sip/run-isolated.sh "$top/build-bench/bin/voxdock_bench" "${1:-popup}" ${2:+"$2"}
