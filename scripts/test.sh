#!/usr/bin/env bash
# The test command. Installs what is missing, then:
#   build       one clang build with AddressSanitizer and UndefinedBehaviorSanitizer
#               (build-asan/), which also holds the fuzz targets
#   tests       every unit and end-to-end test on that build: the end-to-end tests drive
#               the sanitized tool and development backend, and a finding in any process
#               fails the run (scripts/sanitize.sh asan)
#   tsan build  the executables of the suites that start threads, with ThreadSanitizer
#   tsan tests  those suites (CTest label "threads"; scripts/sanitize.sh tsan)
#   fuzz        every fuzz target of that build for five seconds (scripts/fuzz.sh)
#   windows     the Windows executable and unit tests cross-built, the unit tests and the
#               end-to-end runs under Wine (scripts/test-windows.sh; TAVENRICK_WINDOWS_PHASE=0
#               skips it); its dependencies build in the background from the start
# Warnings are errors in every build. Prints how long each phase took. Run it as the
# checkout's owner; only the package installation asks for root (through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/buildenv.sh
. scripts/lib/buildenv.sh

# phase NAME COMMAND...: runs the command and reports its duration.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name took $((SECONDS - start))s"
}

WINDOWS_PHASE=${TAVENRICK_WINDOWS_PHASE:-1}
install() {
  scripts/install-deps.sh
  if [ "$WINDOWS_PHASE" != 0 ]; then scripts/build-windows.sh --install-only; fi
}

if [ -z "${TEST_SH_AS_OWNER:-}" ]; then
  phase install install
  export TEST_SH_AS_OWNER=1
  run_as_owner "$0" "$@"
fi

# The Windows dependencies (cross-built once into ~/.cache/tavenrick, minutes of mostly
# single-threaded configure steps on a fresh machine) build at a lower priority beside the
# Linux phases, filling the cores those phases leave idle; the Windows phase waits for them.
deps_pid=""
if [ "$WINDOWS_PHASE" != 0 ]; then
  mkdir -p build-windows
  # setsid gives it a process group to stop as one, and a session of its own; where the
  # kernel groups sessions for scheduling (autogroup), a nice value counts only inside the
  # group, so the group's own weight is lowered as well.
  setsid sh -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 10 "$@"' sh \
    scripts/build-windows.sh --deps-only >build-windows/deps.log 2>&1 &
  deps_pid=$!
  # A run that stops early stops the dependency build with all its children.
  trap '[ -n "$deps_pid" ] && kill -- "-$deps_pid" 2>/dev/null; true' EXIT
fi
windows_deps() {
  local rc=0
  wait "$deps_pid" || rc=$?
  deps_pid=""
  cat build-windows/deps.log
  return "$rc"
}

start=$SECONDS
phase build scripts/sanitize.sh asan build
phase tests scripts/sanitize.sh asan test
phase "tsan build" scripts/sanitize.sh tsan build
phase "tsan tests" scripts/sanitize.sh tsan test
FUZZ_BUILD_DIR=build-asan phase fuzz scripts/fuzz.sh 5
echo "== Linux phases took $((SECONDS - start))s"

# ---- Windows phase (TAVENRICK_WINDOWS_PHASE=0 skips it): scripts/test-windows.sh, the
# cross-build of the executable and the unit tests, the version/help check, the unit tests
# under Wine and the end-to-end runs of the executable under Wine (their Linux test program
# is built in the sanitized build folder, whose libraries are already built). Each step
# prints its time.
if [ "$WINDOWS_PHASE" != 0 ]; then
  phase "windows dependencies" windows_deps
  LINUX_BUILD_DIR=build-asan phase windows scripts/test-windows.sh
fi
