#!/usr/bin/env bash
# The call-sequence run for as long as asked, in the sanitizers' build: random
# call control from both sides of real calls, each step judged by what the
# stacks hold and hear against what the engine, the call panels and the
# sockets show. The panels need no screen: off screen unless one is asked for.
# Usage: bench/run-call-sequences.sh <seconds> [first seed] [steps per sequence] [rooms: 0, 1 or 2]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

. "$top/bench/sanitizer-bench.sh"
sanitizer_bench_build call_sequence_bench
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} tests/fixtures/sip/run-isolated.sh "$build/bin/call_sequence_bench" "${1:?seconds}" "${2:-1}" "${3:-30}" "${4:-0}"
