#!/usr/bin/env bash
# Vexto on one machine: builds what is missing, starts every server of the
# tests on 127.0.0.1 (provisioning, contact centre, Kamailio with a customer
# and a colleague, chat and media servers, the CRM, a file server, web pages)
# and the program logged in against them. A customer calls once the softphone
# has registered and asks for a chat after the call. Type stage commands
# (call, hangup, chat, say <text>, quit) at the prompt; everything stops on exit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${VEXTO_TRY_BUILD:-build-try}
targets=(Vexto Voxdock Voxpane Chatdock Chatpane Crmbridge Talkrelay Rolodeck Popweave shift-stage)

if [[ ! -x $build/bin/Vexto || ! -x $build/tests-bin/shift-stage ]]; then
    scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
fi
# A build folder that exists keeps its configuration (VEXTO_TRY_BUILD=build-test reuses the tests' build).
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j3 --target "${targets[@]}"

# A home of its own: the try leaves the user's settings alone.
home=$(mktemp -d)
stage_pid=
program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
    # Asked to quit, the stage stops Kamailio and the peers it started.
    if [[ -n $stage_pid ]]; then
        echo quit >&3 || true
        for _ in $(seq 1 50); do kill -0 "$stage_pid" 2>/dev/null || break; sleep 0.1; done
        kill "$stage_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT INT TERM
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
mkfifo "$home/commands"
exec 3<>"$home/commands"
(cd "$home" && exec "$top/$build/tests-bin/shift-stage" <&3 >"$home/stage.log" 2>&1) &
stage_pid=$!

address=
for _ in $(seq 1 200); do
    address=$(sed -n 's/^PROVISIONING //p' "$home/stage.log")
    [[ -n $address ]] && break
    kill -0 "$stage_pid" 2>/dev/null || { cat "$home/stage.log"; exit 1; }
    sleep 0.1
done
[[ -n $address ]] || { echo "try: the servers did not start"; cat "$home/stage.log"; exit 1; }

# The embedded browser's sandbox refuses to run as root.
[[ $EUID -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
run=("$top/$build/bin/Vexto" -p "$address" -l cred -u 4004 -c demo -s no)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    run=(xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}")
fi
"${run[@]}" &
program_pid=$!
tail -n +1 -f "$home/stage.log" --pid "$program_pid" &

echo "Vexto runs logged in as agent 4004. Commands: call, hangup, chat, say <text>, quit."
while kill -0 "$program_pid" 2>/dev/null && read -r -p "> " line; do
    [[ $line == quit ]] && break
    echo "$line" >&3
done
