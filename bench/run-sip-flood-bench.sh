#!/usr/bin/env bash
# A customer's call offered under floods from one stranger, relayed by the
# registrar (MESSAGE 100/s, SUBSCRIBE 500/s, OPTIONS 2,000/s; SUBSCRIBE 500/s
# and OPTIONS 2,000/s with ";tag=" in the To name) or straight to the engine
# (OPTIONS 2,000/s with a To tag of no dialog, CANCEL 2,000/s of no
# transaction): the offer delay per flood, and whether the registration held,
# in a Release build and a network namespace with only loopback.
# Usage: bench/run-sip-flood-bench.sh [calls per flood]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build=${VEXTO_BENCH_BUILD:-}
if [ -z "$build" ]; then
    build=$top/build-bench
    scripts/setup.sh scripts/packages.txt
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
    cmake --build build-bench --target sip_flood_bench -j3 > /dev/null
fi
build=$(cd "$build" && pwd)
tests/fixtures/sip/run-isolated.sh "$build/bin/sip_flood_bench" "${1:-20}"
