#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and end-to-end), then the
# unit tests again under AddressSanitizer/UndefinedBehaviorSanitizer and the threaded ones
# under ThreadSanitizer (scripts/sanitize.sh), and gives every fuzz target a short run
# (scripts/fuzz.sh). Prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."

# phase NAME COMMAND...: runs the command and reports its duration.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name took $((SECONDS - start))s"
}

phase install scripts/install-deps.sh
phase build scripts/build.sh
phase tests ctest --test-dir build --output-on-failure --timeout 300 -j2
phase asan scripts/sanitize.sh asan
phase tsan scripts/sanitize.sh tsan
phase fuzz scripts/fuzz.sh 5
phase windows scripts/test-windows.sh
