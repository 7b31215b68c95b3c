#!/usr/bin/env bash
# Requests per second and p99 latency of the HTTP kit's trivial route over
# keep-alive with 50 connections, beside nginx serving a static file of the
# same size on the same machine in the same run. Both servers get one worker
# thread: the kit runs on the program's GUI thread only.
# Usage: bench/run-http-bench.sh [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
cd "$top"

scripts/setup.sh scripts/packages.txt scripts/bench-packages.txt
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXTO_BUILD_TESTS=OFF -DVEXTO_BUILD_BENCH=ON > /dev/null
cmake --build build-bench --target http_bench -j3 > /dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# nginx: one worker, static file, no access log.
nginx_port=$(free_port)
mkdir -p "$work/html" "$work/logs"
printf 'pong\n' > "$work/html/ping"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { root $work/html; default_type text/plain; }
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
pids+=($!)

build-bench/bin/http_bench 0 > "$work/kit.port" &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/kit.port ]] && break; sleep 0.1; done
kit_port=$(cat "$work/kit.port")
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/ping" > /dev/null && break; sleep 0.1; done

measure() {
    wrk -t2 -c50 -d"${seconds}s" --latency "$1" > "$work/wrk.out"
    local rps p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
    p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.out")
    echo "$rps $p99"
}

read -r kit_rps kit_p99 < <(measure "http://127.0.0.1:$kit_port/ping")
read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/ping")

printf 'HTTP kit trivial route : %12s req/s   p99 %s\n' "$kit_rps" "$kit_p99"
printf 'nginx static file      : %12s req/s   p99 %s\n' "$nginx_rps" "$nginx_p99"
awk -v a="$kit_rps" -v b="$nginx_rps" 'BEGIN { printf "ratio kit/nginx        : %12.2f (target at least 0.50)\n", a / b }'
