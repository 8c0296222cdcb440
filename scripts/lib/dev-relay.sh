# Sourced by the scripts that need a relay for the agent to link against and talk to.

# start_dev_relay BUILD_DIR DIR [ADMIN_TOKEN]
# Starts the development relay of BUILD_DIR in the background, approving every device link
# at once, with its state, port file and log (relay.log) in DIR; the admin interface is on
# only with ADMIN_TOKEN. Sets relay_pid and relay_url; returns 1, with the log's tail, when
# the relay has not chosen its port within ten seconds.
start_dev_relay() {
  local build_dir=$1 dir=$2 token=${3:-}
  local args=(--state "$dir/state" --port-file "$dir/port" --auto-approve)
  [ -n "$token" ] && args+=(--admin-token "$token")
  mkdir -p "$dir"
  "$build_dir/tarq-dev-relay" "${args[@]}" >"$dir/relay.log" 2>&1 &
  relay_pid=$!
  for _ in $(seq 100); do
    [ -s "$dir/port" ] && break
    sleep 0.1
  done
  if [ ! -s "$dir/port" ]; then
    echo "the development relay did not start:"
    tail -15 "$dir/relay.log"
    return 1
  fi
  relay_url="http://127.0.0.1:$(cat "$dir/port")"
}
