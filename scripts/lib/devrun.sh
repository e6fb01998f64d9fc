# shellcheck shell=bash
# Shared by scripts that run the tool against the development backend (sourced, not run).

# start_backend BUILD STATE OUT: starts the development backend of BUILD on 127.0.0.1
# with its state (CA, token key, configuration, probe list) in STATE, its output in
# OUT/backend.out and OUT/backend.err, waits until it listens, and mints a token issued
# by it into OUT/agent.token. Sets BACKEND_PID; stop_backend ends it.
start_backend() {
  local build=$1 state=$2 out=$3
  "$build/tools/devbackend/devbackend" serve --state "$state" >"$out/backend.out" 2>"$out/backend.err" &
  BACKEND_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$state/address" ] && break
    sleep 0.1
  done
  if [ ! -s "$state/address" ]; then
    echo "the development backend did not start:" >&2
    cat "$out/backend.err" >&2
    return 1
  fi
  "$build/tools/devbackend/devbackend" mint --state "$state" >"$out/agent.token"
}

# stop_backend: ends the backend start_backend started, if any, and waits for it.
stop_backend() {
  if [ -n "${BACKEND_PID:-}" ]; then
    kill -TERM "$BACKEND_PID" 2>/dev/null || true
    wait "$BACKEND_PID" 2>/dev/null || true
    BACKEND_PID=""
  fi
}

# run_isolated TMP ROOT COMMAND...: runs COMMAND with none of the tool's settings from the
# caller's environment, XDG folders under TMP, ROOT as the system root and no report delay.
run_isolated() {
  local tmp=$1 root=$2
  shift 2
  env -u TAVENRICK_CONFIG -u TAVENRICK_CONFIG_NAME -u TAVENRICK_LOG_LEVEL -u TAVENRICK_PERSIST \
    -u TAVENRICK_TOKEN_FILE -u TAVENRICK_CA -u NOTIFY_SOCKET \
    XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/xdg" \
    SystemDrive="$root" TAVENRICK_REPORT_JITTER=0s "$@"
}
