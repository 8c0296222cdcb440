#!/usr/bin/env bash
# The real relay and two real agents on loopback, measured against baselines taken in this run:
#  1. a file dropped into agent A's watch folder until agent B has saved it (settle, seal,
#     upload, download, open, write) against curl uploading and then downloading the same
#     bytes through the same relay: both rates and their ratio (goal: at least 0.7), and the
#     peak resident memory (VmHWM) of both agents for each file size (goal: under 64 MiB each,
#     and a large file within 8 MiB of a small one);
#  2. a burst of ping commands sent through the relay's admin interface, many at a time: the
#     p50 and p99 round trip and the agent's peak resident memory.
# BENCH_E2E_MIB (default 1024) is the measured size, BENCH_E2E_SIZES the sizes whose memory
# is reported (default "64 1024 4096"), BENCH_PINGS (0: none) and BENCH_PING_PARALLEL the burst.
set -euo pipefail
build_dir=${1:-build}
agent="$build_dir/tarq-agent"
relay="$build_dir/tarq-dev-relay"
rate_mib=${BENCH_E2E_MIB:-1024}
sizes=${BENCH_E2E_SIZES:-64 1024 4096}
pings=${BENCH_PINGS:-1000}
parallel=${BENCH_PING_PARALLEL:-64}
admin_token=bench-admin-token

work=$(mktemp -d /tmp/tarq-e2e-bench-XXXXXX)
relay_pid=""
declare -A pids=()
cleanup() {
  for name in "${!pids[@]}"; do kill -INT "${pids[$name]}" 2>/dev/null || true; done
  for name in "${!pids[@]}"; do wait "${pids[$name]}" 2>/dev/null || true; done
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
fail() {
  echo "end_to_end: $*" >&2
  exit 1
}
# Waits up to $2 seconds (default 60) for the command in $1 to succeed.
wait_until() {
  local limit=$((${2:-60} * 20))
  for _ in $(seq "$limit"); do eval "$1" && return 0; sleep 0.05; done
  return 1
}
admin() { # method path [json]
  curl -s -X "$1" -H "X-Admin-Token: $admin_token" ${3:+-d "$3"} "$relay_url$2"
}
kib_hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

"$relay" --state "$work/relay" --port-file "$work/relay-port" --auto-approve \
  --admin-token "$admin_token" >"$work/relay.log" 2>&1 &
relay_pid=$!
wait_until "[ -s '$work/relay-port' ]" || fail "the relay did not start"
relay_url="http://127.0.0.1:$(cat "$work/relay-port")"

# start_agent NAME: runs the agent in $work/NAME, saving to $work/NAME/saved.
start_agent() {
  local home="$work/$1"
  mkdir -p "$home/TARQ" "$home/outbox"
  if [ ! -f "$home/TARQ/agent.toml" ]; then
    cat >"$home/TARQ/agent.toml" <<TOML
relay_url = "$relay_url"
local_port = 0
watch_folders = []
[auto_save]
enabled = true
folder = "$home/saved"
[monitor]
prometheus_enabled = false
TOML
  fi
  : >"$home/agent.log"
  XDG_DATA_HOME="$home" TARQ_VAULT_BACKEND=file NO_COLOR=1 "$agent" run >>"$home/agent.log" 2>&1 &
  pids[$1]=$!
  wait_until "grep -q 'agent running' '$home/agent.log'" || fail "agent $1 did not start"
}
stop_agent() {
  kill -INT "${pids[$1]}"
  wait "${pids[$1]}" || fail "agent $1 did not stop cleanly"
  unset "pids[$1]"
}
online() { admin GET /admin/agents | jq -e --arg id "$1" '.[] | select(.agentId == $id) | .online' >/dev/null; }
command_to() { # agent-id op args-json
  admin POST /admin/commands "{\"agentId\":\"$1\",\"op\":\"$2\",\"args\":$3,\"waitMs\":30000}"
}

start_agent a
start_agent b
a_id=$(grep -o 'device linked agent_id=[^ ]*' "$work/a/agent.log" | cut -d= -f2 | tr -d '"')
b_id=$(grep -o 'device linked agent_id=[^ ]*' "$work/b/agent.log" | cut -d= -f2 | tr -d '"')
[ -n "$a_id" ] && [ -n "$b_id" ] || fail "the agents did not log their links"
wait_until "online $a_id && online $b_id" || fail "the agents did not come online"
command_to "$a_id" set_watch_folders \
  "{\"folders\":[{\"path\":\"$work/a/outbox\",\"recipient_agent_id\":\"$b_id\"}]}" |
  jq -e '.result.ok' >/dev/null || fail "set_watch_folders failed"

# --- 1. the transfer, end to end and raw -------------------------------------------------
make_file() { # path MiB
  head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$1"
}

echo "transfer: agent A's watch folder -> relay -> agent B's auto-save, vs curl through the relay"
declare -A e2e_seconds=()
for mib in $sizes; do
  name="file-$mib.bin"
  make_file "$work/$name" "$mib"
  # Fresh processes, so that each size's VmHWM is its own.
  stop_agent a
  stop_agent b
  start_agent a
  start_agent b
  wait_until "online $a_id && online $b_id" || fail "the agents did not come back online"
  started=$(now)
  mv "$work/$name" "$work/a/outbox/$name"
  wait_until "grep -q 'auto-saved.*$name' '$work/b/agent.log' || grep -q 'auto-save failed' '$work/b/agent.log'" 3600 ||
    fail "$name did not arrive"
  ended=$(now)
  grep -q "auto-saved.*$name" "$work/b/agent.log" || fail "$name: $(grep 'auto-save failed' "$work/b/agent.log")"
  sent_hash=$(sha256sum <"$work/a/outbox/$name" | cut -d' ' -f1)
  saved_hash=$(sha256sum <"$work/b/saved/$name" | cut -d' ' -f1)
  [ "$sent_hash" = "$saved_hash" ] || fail "$name arrived with another SHA-256"
  seconds=$(echo "$ended - $started" | bc -l)
  e2e_seconds[$mib]=$seconds
  printf '  %5d MiB end to end: %7.2f s, %7.1f MiB/s; peak RSS sender %6.1f MiB, receiver %6.1f MiB\n' \
    "$mib" "$seconds" "$(echo "$mib / $seconds" | bc -l)" \
    "$(echo "$(kib_hwm "${pids[a]}") / 1024" | bc -l)" "$(echo "$(kib_hwm "${pids[b]}") / 1024" | bc -l)"
  rm -f "$work/a/outbox/$name" "$work/b/saved/$name" "$work"/relay/messages/*
done

if [ -n "${e2e_seconds[$rate_mib]:-}" ]; then
  a_token=$(jq -r --arg id "$a_id" '.agents[$id].token' "$work/relay/state.json")
  b_token=$(jq -r --arg id "$b_id" '.agents[$id].token' "$work/relay/state.json")
  make_file "$work/raw.bin" "$rate_mib"
  started=$(now)
  msg_id=$(curl -sf -H "Authorization: Bearer $a_token" -F "senderId=$a_id" -F "receiverId=$b_id" \
    -F source=transfer -F "files=@$work/raw.bin;filename=raw.bin" "$relay_url/send" |
    jq -r '.msgId')
  curl -sf -H "Authorization: Bearer $b_token" -o "$work/raw.out" \
    "$relay_url/download/$b_id/$msg_id/raw.bin"
  ended=$(now)
  cmp -s "$work/raw.bin" "$work/raw.out" || fail "the raw copy came back different"
  raw_seconds=$(echo "$ended - $started" | bc -l)
  rm -f "$work/raw.bin" "$work/raw.out"
  printf '  %5d MiB curl up + down: %7.2f s, %7.1f MiB/s\n' "$rate_mib" "$raw_seconds" \
    "$(echo "$rate_mib / $raw_seconds" | bc -l)"
  printf '  throughput ratio end to end / curl: %.2f (goal >= 0.7)\n' \
    "$(echo "$raw_seconds / ${e2e_seconds[$rate_mib]}" | bc -l)"
fi

# --- 2. the ping burst ---------------------------------------------------------------------
[ "$pings" -gt 0 ] || exit 0
echo "burst: $pings ping commands through the relay, $parallel at a time"
stop_agent b
start_agent b
wait_until "online $b_id" || fail "agent B did not come back online"
body="{\"agentId\":\"$b_id\",\"op\":\"ping\",\"waitMs\":30000}"
seq "$pings" | xargs -P "$parallel" -I{} curl -s -o "$work/ping-{}.json" -w '%{http_code} %{time_total}\n' \
  -H "X-Admin-Token: $admin_token" -d "$body" "$relay_url/admin/commands" >"$work/pings.txt"
answered=$(cat "$work"/ping-*.json | jq -s '[.[] | select(.result.ok == true)] | length')
sort -k2 -g "$work/pings.txt" | awk -v answered="$answered" -v hwm="$(kib_hwm "${pids[b]}")" '
  { t[NR] = $2; if ($1 != 200) refused++ }
  END {
    p50 = t[int(NR * 0.50 + 0.5)]; p99 = t[int(NR * 0.99 + 0.5)]
    printf "  results %d of %d (non-200 answers: %d); round trip p50 %.1f ms, p99 %.1f ms; agent peak RSS %.1f MiB\n",
      answered, NR, refused + 0, p50 * 1000, p99 * 1000, hwm / 1024
  }'
