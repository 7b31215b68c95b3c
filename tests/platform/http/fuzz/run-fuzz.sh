#!/usr/bin/env bash
# Builds the request parser's fuzz target with clang (libFuzzer and
# AddressSanitizer) in a temporary folder and runs it for a bounded time.
# Usage: run-fuzz.sh <source folder of the kit> <seconds>
set -euo pipefail
kit=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clang++ -std=c++17 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$kit" $(pkg-config --cflags Qt5Core) \
    "$here/fuzz_requestparser.cpp" "$kit/requestparser.cpp" \
    $(pkg-config --libs Qt5Core) -lhttp_parser -o "$work/fuzz_requestparser"

mkdir -p "$work/corpus"
printf '\x05GET /call?command=makecall&number=2001 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' > "$work/corpus/get"
printf '\x20POST /session HTTP/1.1\r\nContent-Length: 11\r\nOrigin: http://localhost\r\n\r\n{"a":"b"}\r\n' > "$work/corpus/post"
printf '\x09POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.0\r\n\r\n' > "$work/corpus/chunked"
printf '\x02GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n' > "$work/corpus/upgrade"

# -rss_limit_mb stays above ASan's own needs; inputs are capped so the 8 MiB
# body limit is reached through chunk sizes, not through huge inputs.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$work/fuzz_requestparser" \
    -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 "$work/corpus"
