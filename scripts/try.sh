#!/usr/bin/env bash
# Vexto on one machine: builds what is missing, starts every server of the
# tests on 127.0.0.1 (provisioning, contact centre, Kamailio with a customer
# and a colleague, chat and media servers, the CRM, a file server, web pages)
# and the program logged in against them. A customer calls once the softphone
# has registered and asks for a chat after the call. Type stage commands
# (call, hangup, chat, say <text>, answer, refusing, quit) at the prompt: each
# is answered there, also when it does nothing (and why), and what happens on
# the stage meanwhile shows there as it comes. Everything stops on exit, on
# Ctrl+C (a second one included) and when the terminal closes. The program's and the servers' output go to files in a log folder
# that stays (printed at the start and the end); servers.log also keeps the
# stage's lines. VEXTO_JOBS sets the build's job count (default 3).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${VEXTO_TRY_BUILD:-build-try}

if [[ ! -x $build/bin/Vexto || ! -x $build/tests-bin/shift-stage ]]; then
    scripts/setup.sh scripts/packages.txt scripts/test-packages.txt
fi
# A build folder that exists keeps its configuration (VEXTO_TRY_BUILD=build-test reuses the tests' build).
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${VEXTO_JOBS:-3}" --target try-stage

# The fixed local ports are the program's lock: where one is held (by an earlier
# run's program, or the user's own), the try's program would ask whether to
# bring that one forward, on a display nobody sees, and wait for ever.
held=$(ss -Hltnp '( sport = :29256 or sport = :29257 or sport = :56987 or sport = :56988 )')
if [[ -n $held ]]; then
    echo "try: Vexto's local ports are taken; stop what holds them and try again:"
    printf '%s\n' "$held"
    exit 1
fi

# A home of its own: the try leaves the user's settings alone. The logs outlive it.
home=$(mktemp -d)
logs=$(mktemp -d "${TMPDIR:-/tmp}/vexto-try-logs.XXXXXX")
stage_pid=
program_pid=
xvfb_pid=
tty_settings=
interrupted=
cleanup() {
    # Nothing stops the stop: a second Ctrl+C or the terminal closing midway
    # would leave the servers and the program holding the local ports. Ignored
    # here, the signals are ignored by the commands below too.
    trap '' INT TERM HUP QUIT
    set +e
    # A closed terminal takes no output: the stop goes on without it.
    echo "try: stopping..." 2>/dev/null
    [[ -n $tty_settings ]] && stty "$tty_settings" 2>/dev/null
    # The program runs in a process group of its own with the web engine's helpers; it
    # shuts down on SIGTERM, and its display goes only after it.
    if [[ -n $program_pid ]]; then
        kill -- "-$program_pid" 2>/dev/null
        for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL -- "-$program_pid" 2>/dev/null
    fi
    # Asked to quit, the stage stops Kamailio and the peers it started and removes
    # its temporary folders (one holds its private key): killed, it would leave them.
    if [[ -n $stage_pid ]]; then
        echo quit >&3
        for _ in $(seq 1 300); do kill -0 "$stage_pid" 2>/dev/null || break; sleep 0.1; done
        kill "$stage_pid" 2>/dev/null
    fi
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    cp -r "$home/.local/share/Corvalent Network Systems/Vexto/Logs" "$logs/program-logs" 2>/dev/null
    rm -rf "$home"
    echo "try: stopped; logs in $logs" 2>/dev/null
}
trap cleanup EXIT
# Bash 5.2 crashes when a trap exits while `read -t` waits: the trap only
# notes the stop, and the script ends outside it, through cleanup. A closed
# terminal (SIGHUP) would otherwise end the script without its EXIT trap.
trap 'interrupted=130' INT
trap 'interrupted=129' HUP
trap 'interrupted=143' TERM
stop_if_interrupted() {
    if [[ -n $interrupted ]]; then
        exit "$interrupted"
    fi
}
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
# Commands go to the stage through one pipe; its answers and news come back through
# another (its standard output), its servers' chatter goes to servers.log.
mkfifo "$home/commands" "$home/stage"
exec 3<>"$home/commands" 5<>"$home/stage"
# A session of its own: the terminal's Ctrl+C would reach the servers the stage
# started (Kamailio ends on it) before the stage could stop them in order.
(cd "$home" && exec setsid "$top/$build/tests-bin/shift-stage" <&3 >"$home/stage" 2>>"$logs/servers.log") &
stage_pid=$!

# Shows the stage's lines as they come (and keeps them in servers.log): waits up to $1
# seconds for the first, then takes whatever follows at once.
. "$top/scripts/stagelines.sh"
stage_says() {
    local wait=$1 line
    while stage_line "$wait"; do
        printf '%s\n' "$line"
        printf 'stage: %s\n' "$line" >>"$logs/servers.log"
        [[ $line == "PROVISIONING "* ]] && address=${line#PROVISIONING }
        wait=0.2
    done
    return 0
}

address=
for _ in $(seq 1 200); do
    stage_says 0.1
    stop_if_interrupted
    [[ -n $address ]] && break
    kill -0 "$stage_pid" 2>/dev/null || { tail -n 40 "$logs/servers.log"; exit 1; }
done
[[ -n $address ]] || { echo "try: the servers did not start"; tail -n 40 "$logs/servers.log"; exit 1; }

# The embedded browser's sandbox refuses to run as root.
[[ $EUID -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    # A virtual display of its own (a free number), out of reach of the terminal's Ctrl+C.
    setsid Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$home/display" 2>"$logs/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do [[ -s $home/display ]] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$home/display")"
fi
stop_if_interrupted
setsid "$top/$build/bin/Vexto" -p "$address" -l cred -u 4004 -c demo -s no >"$logs/vexto.out" 2>&1 &
program_pid=$!

echo "Vexto runs logged in as agent 4004. Commands: call, hangup, chat, say <text>, answer, refusing, quit (or Ctrl+C)."
echo "Output: the program's in $logs/vexto.out, the servers' in $logs/servers.log;"
echo "the program's own log files are copied to $logs/program-logs when the try ends."
# The prompt's line is read a character at a time and kept here, so that news
# printed over it can be followed by the prompt and what was typed so far.
typed=
redraw() {
    printf '\r\033[K> %s' "$typed"
}
# Carries out one command line; returns 1 for quit.
run_command() {
    local command
    # Spaces around a command are not part of it ("quit " is quit).
    read -r command <<<"$1"
    [[ $command == quit ]] && return 1
    if [[ -n $command ]]; then
        printf '%s\n' "$command" >&3
        stage_says 5
    fi
    return 0
}
# An arrow, Delete or function key sends a sequence after its escape, none of
# it text: "ESC O x", or "ESC [" with parameters up to the final character
# (Delete "ESC [3~", F5 "ESC [15~").
skip_escape_sequence() {
    local next code
    IFS= read -r -s -t 0.05 -N 1 next || return 0
    if [[ $next == O ]]; then
        IFS= read -r -s -t 0.05 -N 1 next
        return 0
    fi
    [[ $next == '[' ]] || return 0
    while IFS= read -r -s -t 0.05 -N 1 next; do
        printf -v code '%d' "'$next"
        (( code >= 0x20 && code <= 0x3f )) || return 0
    done
    return 0
}
# Takes one key of the prompt's line; returns 1 when the try should end.
take_key() {
    local key=$1
    case $key in
        $'\n' | $'\r')
            printf '\n'
            local line=$typed
            typed=
            run_command "$line" || return 1
            ;;
        $'\x7f' | $'\b')
            [[ -n $typed ]] && typed=${typed%?}
            ;;
        $'\x15')
            typed=
            ;;
        $'\x04')
            [[ -z $typed ]] && return 1
            ;;
        $'\e')
            skip_escape_sequence
            ;;
        [[:cntrl:]])
            ;;
        *)
            typed+=$key
            ;;
    esac
    redraw
    return 0
}
# Every line is sent as it is read and answered before the next prompt; the
# stage's news is printed over the prompt, which then shows again as it was.
if [[ -t 0 ]]; then
    tty_settings=$(stty -g)
    stty -icanon -echo
fi
redraw
while [[ -z $interrupted ]] && kill -0 "$program_pid" 2>/dev/null; do
    if IFS= read -r -s -N 1 -t 0.5 key; then
        take_key "$key" || break
    elif (( $? <= 128 )); then
        # The end of the input.
        break
    elif [[ -z $interrupted ]] && read -r -t 0 -u 5; then
        printf '\r\033[K'
        stage_says 0.2
        redraw
    fi
done
echo
stop_if_interrupted
