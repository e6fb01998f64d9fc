#!/usr/bin/env bash
# Builds test executables with sanitizers and runs them; any finding fails the run.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer (leaks included)
#                              over every unit test, built in ./build-asan
#   scripts/sanitize.sh tsan   ThreadSanitizer over the tests that start threads, built in
#                              ./build-tsan
#   scripts/sanitize.sh [all]  both, one after the other
# Only the executables needed are built, at -O1 with line tables only, to keep it short.
# SANITIZE_JOBS sets the build parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${SANITIZE_JOBS:-2}

# configure DIR SANITIZERS EXTRA_CXX_FLAGS
configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    "-DDISCOVERY_SANITIZE=$2" "-DCMAKE_CXX_FLAGS=$3" >/dev/null
}

# build DIR TARGET... (fails when ninja fails; progress lines are dropped)
build() {
  local dir=$1 rc=0
  shift
  ninja -C "$dir" -j"$JOBS" "$@" | { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; } || rc=$?
  return "$rc"
}

run_asan() {
  configure build-asan address,undefined -fno-sanitize-recover=undefined
  # Every test executable but the end-to-end one (label e2e), which drives the release build,
  # and the fuzz replay program, which runs every kept fuzz input.
  local targets
  targets="$(ninja -C build-asan -t targets all | sed -nE 's/^([a-z0-9_]+_test): phony$/\1/p' | grep -vx e2e_test) fuzz_replay"
  # shellcheck disable=SC2086
  build build-asan $targets
  # The unbuilt end-to-end executable shows up as <name>_NOT_BUILT; it is left out on purpose.
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$ROOT/scripts/sanitizers/lsan.supp \
    ctest --test-dir build-asan --output-on-failure --timeout 600 -j2 -LE e2e -E '_NOT_BUILT$'
}

# Test suites that start threads, directly or through the code under test (contexts with
# deadlines, task groups, the pinger, the scan cycle, the logger, the rotating file's
# cleanup, signal watchers, the in-process development backend and other local servers).
TSAN_TARGETS=(core_test logging_test backend_test scanner_test diagnostics_test app_test platform_test exec_test)
TSAN_SUITES=(
  ContextTest TaskGroupTest NotifierTest
  RotatingFileTest LogFormatTest ConfigureTest FanOutTest
  PingerTest PauserTest HttpClientTest ProtocolTest FetchTest GetTest UploadTest DevBackendE2ETest CodecTest
  CycleTest ScannerStateTest
  PACTest RunCheck RunDiagnosticCommand
  HostTest ExecuteServiceTest HostRunTest Runner Discover
  SignalsTest ChildProcessTest
  WriteWithCtxTest ExecuteRemoteTest
)
# Left out: these resolve host names through glibc's getaddrinfo_a, whose resolver threads
# are started inside libc where ThreadSanitizer cannot intercept them; the first allocation
# on such a thread crashes the sanitizer's runtime. The normal and asan runs cover them.
TSAN_EXCLUDED='^(ConnectionTest\..*|PACTest\.RunChecksSavesThePACFirstAndGoesOnWhenItFails)$'

run_tsan() {
  configure build-tsan thread ""
  build build-tsan "${TSAN_TARGETS[@]}"
  local regex
  regex="^($(IFS='|'; echo "${TSAN_SUITES[*]}"))\\."
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/sanitizers/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure --timeout 600 -j2 -R "$regex" -E "$TSAN_EXCLUDED"
}

case "${1:-all}" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan && run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
