#!/usr/bin/env bash
# Builds a Release build into ./build-bench and runs the scan benchmark over a
# synthetic machine of about 200,000 entries (kept in build-bench/synthetic-machine),
# then measures the CPU time of a whole discover run over such a machine.
# Arguments go to the benchmark (scan-bench --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/buildenv.sh
. scripts/lib/buildenv.sh
run_as_owner "$0" "$@"
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDISCOVERY_BUILD_TESTS=OFF "${CMAKE_COMMON[@]}" >/dev/null
# shellcheck disable=SC2086
ninja -C "$BUILD" -j"$BUILD_JOBS" ${NINJA_FLAGS:-} scan-bench synthetic-machine tavenrick-discovery devbackend

echo "== Lookup pass against find"
STATUS=0
"$BUILD/bench/scan-bench" --root "$BUILD/synthetic-machine" "$@" || STATUS=$?

echo
echo "== Whole discover run"
BUILD_DIR="$BUILD" bench/discover_cpu.sh
exit "$STATUS"
