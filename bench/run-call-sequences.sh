#!/usr/bin/env bash
# The call-sequence run for as long as asked, in the sanitizers' build: random
# call control from both sides of real calls, each step judged by what the
# stacks hold and hear against what the engine shows.
# Usage: bench/run-call-sequences.sh <seconds> [first seed] [steps per sequence]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

build=${VEXTO_BENCH_BUILD:-}
if [ -z "$build" ]; then
    build=$top/build-test
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVEXTO_SANITIZE=ON -DVEXTO_BUILD_BENCH=ON > /dev/null
    cmake --build build-test --target call_sequence_bench -j3 > /dev/null
fi
build=$(cd "$build" && pwd)
. "$top/scripts/sanitizer-options.sh"
tests/fixtures/sip/run-isolated.sh "$build/bin/call_sequence_bench" "${1:?seconds}" "${2:-1}" "${3:-30}"
