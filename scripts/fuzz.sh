#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into ./build-fuzz and runs each one
# for a while on a copy of its kept corpus:
#   scripts/fuzz.sh [seconds-per-target] [target...]     (default 60 s, every target)
# Inputs the fuzzer finds go to build-fuzz/scratch/<target>/, never into the
# repository. Exits non-zero when the build fails or a target finds a crash, a hang or a
# leak, and prints where the input is (keep it in fuzz/regressions/<target>/ once fixed).
# Installs nothing: clang comes from scripts/install-deps.sh. The build (at -O1 with line
# tables, warnings as errors) runs one job per core; JOBS sets another number.
# FUZZ_BUILD_DIR names a build that already has the targets (configured with
# DISCOVERY_FUZZ, as scripts/sanitize.sh asan configures ./build-asan): nothing is
# configured then, and the targets are only brought up to date there.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/buildenv.sh
. scripts/lib/buildenv.sh
run_as_owner "$0" "$@"

PER_TARGET=${1:-60}
[ $# -gt 0 ] && shift
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
CXX_FUZZ=${CXX_FUZZ:-clang++-14}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n%_fuzz}")
  done
fi

if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" \
    -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DDISCOVERY_FUZZ=ON -DDISCOVERY_BUILD_TESTS=OFF -DDISCOVERY_WERROR=ON \
    "${CMAKE_COMMON[@]}" >/dev/null
elif ! grep -q '^DISCOVERY_FUZZ:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo "$BUILD is not a build configured with DISCOVERY_FUZZ=ON" >&2
  exit 1
fi
ninja -C "$BUILD" -j"$BUILD_JOBS" "${targets[@]/%/_fuzz}"

failed=()
for t in "${targets[@]}"; do
  scratch="$BUILD/scratch/$t"
  rm -rf "$scratch"
  mkdir -p "$scratch/corpus" "$scratch/findings"
  [ -d "fuzz/corpus/$t" ] && cp -R "fuzz/corpus/$t/." "$scratch/corpus/"
  seeds=("$scratch/corpus")
  [ -d "fuzz/regressions/$t" ] && seeds+=("fuzz/regressions/$t")
  set +e
  ASAN_OPTIONS="${ASAN_OPTIONS:-}$SYMBOLIZER_OPTION" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}$SYMBOLIZER_OPTION" \
    "$BUILD/fuzz/${t}_fuzz" -max_total_time="$PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$scratch/findings/" -print_final_stats=1 "${seeds[@]}" >"$scratch/log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/log" | tail -1)
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$scratch/findings")" ]; then
    failed+=("$t")
    echo "$t: FAILED (exit $rc, ${runs:-?} runs); log: $scratch/log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$scratch/log" | head -5 || true
    for a in "$scratch"/findings/*; do
      [ -e "$a" ] && echo "  input: $a"
    done
  else
    echo "$t: ok (${PER_TARGET}s, ${runs:-?} runs, corpus $(ls "$scratch/corpus" | wc -l) files)"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
