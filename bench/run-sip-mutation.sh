#!/usr/bin/env bash
# The SIP mutation run for as long as asked, in the sanitizers' build: the
# engine runs in a worker process that is started again whenever it dies or
# stalls, and every packet sequence that ended or stalled it is kept as a new
# row of the hostile-message table (tests/fixtures/sip/hostile-found/).
# Usage: bench/run-sip-mutation.sh <seconds> [first seed]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build=${VEXTO_BENCH_BUILD:-}
if [ -z "$build" ]; then
    build=$top/build-test
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVEXTO_SANITIZE=ON -DVEXTO_BUILD_BENCH=ON > /dev/null
    cmake --build build-test --target sip_mutation_bench -j3 > /dev/null
fi
build=$(cd "$build" && pwd)
# As the tests run: a sanitizer's finding ends the worker at once.
. "$top/scripts/sanitizer-options.sh"
tests/fixtures/sip/run-isolated.sh "$build/bin/sip_mutation_bench" "${1:?seconds}" \
    "$top/tests/fixtures/sip/hostile-found" "${2:-1}"
