#!/usr/bin/env bash
# GET /health of the local API under wrk (keep-alive), against nginx serving the same JSON
# body as a static file on another loopback port, measured one after the other in this
# run. Prints both rates and their ratio (goal: at least 0.7).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/dev-relay.sh"
build_dir=${1:-build}
agent="$build_dir/tarq-agent"
duration=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-32}

work=$(mktemp -d /tmp/tarq-bench-XXXXXX)
# nginx workers run as an unprivileged user: they must be able to read the body file.
chmod 755 "$work"
agent_pid=""
nginx_pid=""
relay_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -INT "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -n "$relay_pid" ] && kill "$relay_pid" && wait "$relay_pid"
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 100); do curl -sf "$1" >/dev/null && return 0; sleep 0.1; done; return 1; }
rate() { wrk -t1 -c"$connections" -d"${duration}s" "$1" | awk '/^Requests\/sec:/ {print $2}'; }

agent_port=$(free_port)
start_dev_relay "$build_dir" "$work/relay"
mkdir -p "$work/TARQ"
cat >"$work/TARQ/agent.toml" <<TOML
relay_url = "$relay_url"
local_port = $agent_port
watch_folders = []

[auto_save]
enabled = false

[monitor]
prometheus_enabled = false
TOML
XDG_DATA_HOME="$work" NO_COLOR=1 TARQ_LOG=warn "$agent" run >"$work/agent.log" 2>&1 &
agent_pid=$!
wait_for "http://127.0.0.1:$agent_port/health"
curl -s "http://127.0.0.1:$agent_port/health" >"$work/health.json"

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health { default_type application/json; alias $work/health.json; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
wait_for "http://127.0.0.1:$nginx_port/health"

# A short warm-up of each, then the measured runs.
BENCH_WARMUP=1
wrk -t1 -c"$connections" -d${BENCH_WARMUP}s "http://127.0.0.1:$agent_port/health" >/dev/null
wrk -t1 -c"$connections" -d${BENCH_WARMUP}s "http://127.0.0.1:$nginx_port/health" >/dev/null
agent_rate=$(rate "http://127.0.0.1:$agent_port/health")
nginx_rate=$(rate "http://127.0.0.1:$nginx_port/health")
echo "GET /health, wrk keep-alive, $connections connections, ${duration}s each"
echo "  local api: $agent_rate req/s"
echo "  nginx:     $nginx_rate req/s"
awk -v a="$agent_rate" -v n="$nginx_rate" 'BEGIN { printf "  ratio local api / nginx: %.2f (goal >= 0.70)\n", a / n }'
