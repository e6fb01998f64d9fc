#!/usr/bin/env bash
# Builds a Release build into ./build-bench and runs the scan benchmark over a
# synthetic machine of about 200,000 entries (kept in build-bench/synthetic-machine),
# counts the instructions (callgrind) and system calls (strace) of one lookup pass,
# measures what crawling a project with a 100,000-entry node_modules costs with and
# without passing over dependency folders, scans a generated hostile machine (peak
# memory and wall time), the peak memory of the file readers on huge and bomb-like files,
# simulates a fleet against a busy backend, then the CPU time of a whole discover run.
# Arguments go to the benchmark (scan-bench --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/buildenv.sh
. scripts/lib/buildenv.sh
run_as_owner "$0" "$@"
BUILD=build-bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDISCOVERY_BUILD_TESTS=OFF "${CMAKE_COMMON[@]}" >/dev/null
# shellcheck disable=SC2086
ninja -C "$BUILD" -j"$BUILD_JOBS" ${NINJA_FLAGS:-} scan-bench synthetic-machine crawl-cost redact-cost hostile-home reader-memory fleet-sim tavenrick-discovery devbackend

echo "== Lookup pass against find"
STATUS=0
"$BUILD/bench/scan-bench" --root "$BUILD/synthetic-machine" "$@" || STATUS=$?

echo
echo "== One lookup pass: instructions and system calls"
ONE_PASS=("$BUILD/bench/scan-bench" --one-pass --root "$BUILD/synthetic-machine" "$@")
if command -v valgrind >/dev/null; then
  # Only the pass itself is counted (the benchmark's RunPass), not the start-up.
  valgrind --tool=callgrind --callgrind-out-file="$BUILD/callgrind.one-pass" --toggle-collect='*RunPass*' \
    "${ONE_PASS[@]}" >"$BUILD/one-pass.txt" 2>"$BUILD/callgrind.log" || STATUS=1
  grep -E '^(Lookup pass|Listings per lookup|Findings):' "$BUILD/one-pass.txt" || true
  INSTR=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$BUILD/callgrind.one-pass" | head -1)
  ENTRIES=$(sed -n 's/^Lookup pass: lists [0-9]* folders holding \([0-9]*\) entries.*/\1/p' "$BUILD/one-pass.txt")
  if [[ -n "$INSTR" && -n "$ENTRIES" && "$ENTRIES" -gt 0 ]]; then
    echo "instructions  $INSTR in the pass (callgrind), $((INSTR / ENTRIES)) per listed entry (target at most 2500)"
  else
    echo "instructions  not measured (see $BUILD/callgrind.log)"
  fi
else
  echo "instructions  not measured: valgrind is not installed"
fi
if command -v strace >/dev/null; then
  # The whole one-pass run (start-up included), every thread.
  strace -c -f -o "$BUILD/strace.one-pass" "${ONE_PASS[@]}" >/dev/null 2>&1 || STATUS=1
  SYSCALLS=$(awk '$NF == "total" {print $4}' "$BUILD/strace.one-pass")
  echo "system calls  ${SYSCALLS:-?} in a one-pass run (strace -c -f; top: $(awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ {printf "%s %s, ", $NF, $4}' "$BUILD/strace.one-pass" | cut -d, -f1-4))"
else
  echo "system calls  not measured: strace is not installed"
fi

echo
echo "== Crawl of a project folder with a 100,000-entry node_modules"
"$BUILD/bench/crawl-cost" "$BUILD/crawl-cost" || STATUS=1

echo
echo "== Scans of a hostile machine (link loops, deep trees, FIFOs, huge files), one per account"
"$BUILD/bench/hostile-home" --root "$BUILD/hostile-home" --binary "$BUILD/src/app/tavenrick-discovery" || STATUS=1
echo "-- with large documents that are costly to parse"
"$BUILD/bench/hostile-home" --root "$BUILD/hostile-home" --big-documents --binary "$BUILD/src/app/tavenrick-discovery" || STATUS=1

echo
echo "== Redactor throughput on its worst cases (processor time)"
"$BUILD/bench/redact-cost" || STATUS=1

echo
echo "== Peak memory of the file readers on huge and bomb-like files"
"$BUILD/bench/reader-memory" || STATUS=1

echo
echo "== A fleet of 100,000 runs started within a minute against a backend of 2,000 requests/s with a 5-minute outage"
"$BUILD/bench/fleet-sim" --agents 100000 --start-window 60s --capacity 2000 --outage 5m \
  --max-failed 0 --max-last-report 20m --max-peak 6000 || STATUS=1
echo "-- the same with --start-spread 10m"
"$BUILD/bench/fleet-sim" --agents 100000 --start-window 60s --capacity 2000 --outage 5m --start-spread 10m \
  --max-failed 0 --max-last-report 20m || STATUS=1

echo
echo "== Whole discover run"
BUILD_DIR="$BUILD" bench/discover_cpu.sh
exit "$STATUS"
