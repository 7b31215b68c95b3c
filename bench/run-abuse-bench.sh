#!/usr/bin/env bash
# Replays abuse of the local servers against the Release program, started with
# its own settings and data under Xvfb in a network namespace with only a
# loopback interface, and prints local_abuse_bench's figures.
# Usage: bench/run-abuse-bench.sh [seconds per attack]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
cd "$top"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target Vexto local_abuse_bench -j3 > /dev/null

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
inner='
set -eu
ip link set lo up
HOME=$1 XDG_CONFIG_HOME=$1/.config XDG_DATA_HOME=$1/.local/share QTWEBENGINE_DISABLE_SANDBOX=1 \
    "$2/build-bench/bin/Vexto" -l none > "$1/vexto.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/56988) 2>/dev/null && break
    sleep 0.2
done
"$2/build-bench/bin/local_abuse_bench" "$pid" "$3" || true
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
'
if [ "$(id -u)" -eq 0 ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" unshare --net -- bash -c "$inner" run "$home" "$top" "$seconds"
else
    xvfb-run -a -s "-screen 0 1280x1024x24" unshare --net --map-root-user -- bash -c "$inner" run "$home" "$top" "$seconds"
fi
