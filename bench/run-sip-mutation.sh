#!/usr/bin/env bash
# The SIP mutation run for as long as asked, in the sanitizers' build: the
# engine runs in a worker process that is started again whenever it dies or
# stalls, and every packet sequence that ended or stalled it is kept as a new
# row of the hostile-message table (tests/fixtures/sip/hostile-found/).
# Usage: bench/run-sip-mutation.sh <seconds> [first seed]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

. "$top/bench/sanitizer-bench.sh"
sanitizer_bench_build sip_mutation_bench
tests/fixtures/sip/run-isolated.sh "$build/bin/sip_mutation_bench" "${1:?seconds}" \
    "$top/tests/fixtures/sip/hostile-found" "${2:-1}"
