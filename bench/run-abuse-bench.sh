#!/usr/bin/env bash
# The abuse benchmarks against the Release program, each in a network namespace
# with only a loopback interface and on a virtual display:
#   abuse_bench        the cases of the abuse issue, against the program logged
#                      in with every plugin and every server of the tests;
#   local_abuse_bench  the local servers alone, against the program without login.
# Usage: bench/run-abuse-bench.sh [seconds per attack] [cases]
#   (default 20 s; cases: the abuse issue's case numbers to run, e.g. "5,6,7,8",
#   all by default; with a list the local-server attacks are left out)
# VEXTO_BENCH_BUILD=<tree> measures a tree that is built already (its bin/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
cases=${2:-}
cd "$top"

build=${VEXTO_BENCH_BUILD:-}
if [ -z "$build" ]; then
    build=$top/build-bench
    scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=ON -DVEXTO_BUILD_BENCH=ON > /dev/null
    cmake --build build-bench --target abuse_bench local_abuse_bench -j3 > /dev/null
fi
build=$(cd "$build" && pwd)
export QTWEBENGINE_DISABLE_SANDBOX=1

echo "== the cases of the abuse issue (program logged in, every plugin) =="
tests/fixtures/sip/run-isolated.sh xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/bin/abuse_bench" "$seconds" "$build/bin/Vexto" "$cases"
[ -n "$cases" ] && exit 0

echo "== the local servers (program without login) =="
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
inner='
set -eu
HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share \
    "$2/bin/Vexto" -l none > "$1/vexto.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/56988) 2>/dev/null && break
    sleep 0.2
done
"$2/bin/local_abuse_bench" "$pid" "$3" || true
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
'
tests/fixtures/sip/run-isolated.sh xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$inner" run "$home" "$build" "$seconds"
