#!/usr/bin/env bash
# The test command. Installs what is missing, then:
#   build       one build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   tests       every unit and end-to-end test on that build: the end-to-end tests drive
#               the sanitized tool and development backend, and a finding in any process
#               fails the run (scripts/sanitize.sh asan)
#   tsan build  the executables of the suites that start threads, with ThreadSanitizer
#   tsan tests  those suites (CTest label "threads"; scripts/sanitize.sh tsan)
#   fuzz        every fuzz target for five seconds (scripts/fuzz.sh)
#   windows     the Windows executable and unit tests cross-built, the unit tests and the
#               end-to-end suite run under Wine (scripts/test-windows.sh);
#               TAVENRICK_WINDOWS_PHASE=0 skips it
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

if [ -z "${TEST_SH_AS_OWNER:-}" ]; then
  phase install scripts/install-deps.sh
  export TEST_SH_AS_OWNER=1
  run_as_owner "$0" "$@"
fi

start=$SECONDS
phase build scripts/sanitize.sh asan build
phase tests scripts/sanitize.sh asan test
phase "tsan build" scripts/sanitize.sh tsan build
phase "tsan tests" scripts/sanitize.sh tsan test
phase fuzz scripts/fuzz.sh 5
echo "== Linux phases took $((SECONDS - start))s"

# ---- Windows phase: scripts/test-windows.sh (cross-build reusing the dependency cache in
# ~/.cache/tavenrick, the version/help check, the unit tests under Wine, then the end-to-end
# suite under Wine against the development backend; it prints the time of each of its
# steps). On by default; TAVENRICK_WINDOWS_PHASE=0 skips it.
if [ "${TAVENRICK_WINDOWS_PHASE:-1}" != 0 ]; then
  phase windows scripts/test-windows.sh
fi
