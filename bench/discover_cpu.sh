#!/usr/bin/env bash
# Measures the CPU time of one whole discover run (configuration, pings, the scan of a
# synthetic machine, the report, diagnostics and the log bundle) against the
# development backend, and prints user + system time.
#
#   bench/discover_cpu.sh [--entries N] [--profiles N] [--seed N] [--log-level LEVEL]
#
# BUILD_DIR names a build holding tavenrick-discovery, devbackend and synthetic-machine
# (default: build-bench, as scripts/bench.sh makes it). The machine is written once to
# $BUILD_DIR/discover-machine (its first profile is the user running the script, whom
# the report is for) and reused while the options stay the same. The run logs at
# LEVEL (default Info; the sample configuration says Debug).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build-bench}
ENTRIES=200000
PROFILES=4
SEED=1
LOG_LEVEL=Info
while [ $# -gt 0 ]; do
  case "$1" in
    --entries) ENTRIES=$2; shift 2 ;;
    --profiles) PROFILES=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --log-level) LOG_LEVEL=$2; shift 2 ;;
    *) echo "usage: $0 [--entries N] [--profiles N] [--seed N] [--log-level LEVEL]" >&2; exit 2 ;;
  esac
done
for tool in src/app/tavenrick-discovery tools/devbackend/devbackend bench/synthetic-machine; do
  [ -x "$BUILD/$tool" ] || { echo "missing $BUILD/$tool: build it first (scripts/bench.sh)" >&2; exit 2; }
done

TMP=$(mktemp -d "${TMPDIR:-/tmp}/tavenrick-discover-cpu-XXXXXX")
# shellcheck source=scripts/lib/devrun.sh
. scripts/lib/devrun.sh
cleanup() {
  stop_backend
  rm -rf "$TMP"
}
trap cleanup EXIT

# The development backend with the sample probe list and configuration.
STATE="$TMP/backend"
mkdir -p "$STATE"
cp examples/osprobes.json "$STATE/"
sed -E "s/\"logLevel\": *\"[A-Za-z]+\"/\"logLevel\": \"$LOG_LEVEL\"/" examples/agentconfig.json >"$STATE/agentconfig.json"
start_backend "$BUILD" "$STATE" "$TMP"

# The synthetic machine.
ROOT="$(pwd)/$BUILD/discover-machine"
"$BUILD/bench/synthetic-machine" --root "$ROOT" --entries "$ENTRIES" --profiles "$PROFILES" --seed "$SEED" \
  --first-user "$(id -un)"

# One discover run of a copy of the binary (the run removes its copy).
mkdir -p "$TMP/bin"
cp "$BUILD/src/app/tavenrick-discovery" "$TMP/bin/tavenrick-discovery"
set +e
run_isolated "$TMP" "$ROOT" /usr/bin/time -f "%U %S %e %M" -o "$TMP/time" \
  "$TMP/bin/tavenrick-discovery" discover --ca "$STATE/ca.pem" --token-file "$TMP/agent.token" 2>"$TMP/run.err"
STATUS=$?
set -e
read -r USER_S SYS_S WALL_S MAXRSS_KB <"$TMP/time"
if [ "$STATUS" -ne 0 ]; then
  echo "discover exited with status $STATUS" >&2
  cat "$TMP/data/tavenrick/tavenrick.discover.log" 2>/dev/null >&2 || cat "$TMP/run.err" >&2
  exit 1
fi
echo "discover run: ${USER_S}s user + ${SYS_S}s system = $(echo "$USER_S $SYS_S" | awk '{printf "%.2f", $1 + $2}')s CPU," \
  "${WALL_S}s wall, peak RSS $((MAXRSS_KB / 1024)) MiB, exit status $STATUS"
echo "  requests the backend received: $(ls "$STATE/requests" 2>/dev/null | sed -E 's/^[0-9]+-[0-9]+-//; s/\.json$//' |
  sort | uniq -c | awk '{printf "%s%s x%s", sep, $2, $1; sep=", "}')"
exit 0
