#!/usr/bin/env bash
# The Windows phase of the test command: cross-builds the executable and the unit tests
# (scripts/build-windows.sh, reusing the dependency cache), checks the executable's version
# and help output under Wine, then runs the unit tests under Wine with CTest.
# Wine runs with a prefix of its own inside the build folder and writes nothing into the home.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-windows}

phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== windows $name"
  "$@"
  echo "== windows $name took $((SECONDS - start))s"
}

# The test build compiles at -O1 without debug information: about half the compile time of
# the default -O2 -g, and a tenth of its object size, which the static links of the test
# programs feel most. BUILD_TYPE=RelWithDebInfo builds as scripts/build-windows.sh does.
if [[ ${BUILD_TYPE:-Test} == Test ]]; then
  export BUILD_TYPE=Release
  phase build scripts/build-windows.sh "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
else
  phase build scripts/build-windows.sh
fi

WINE_RUN=$PWD/$BUILD_DIR/wine-run.sh
export WINEPREFIX=$PWD/$BUILD_DIR/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=;mshtml='
stop_wineserver() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT
# A new prefix takes tens of seconds to create: done once before the tests, whose start-up
# times then stay near a second while the server keeps running.
start_wine() {
  /usr/lib/wine/wineserver -p || true # already running: it stays up anyway while in use
  "$WINE_RUN" wineboot --init </dev/null >/dev/null 2>&1
}
phase wine-prefix start_wine

EXE=$BUILD_DIR/src/app/tavenrick-discovery.exe
# The executable writes its version and help text to the console device, as on Windows, not
# to a redirected standard output: it runs on a pseudo-terminal, whose screen updates
# (cursor codes, colours) are removed from the captured text.
on_console() {
  script -qec "$(printf '%q ' "$WINE_RUN" "$EXE" "$@")" /dev/null </dev/null |
    perl -pe 's/\e\[\?25[hl]//g; s/\e\[(\d+)C/" " x $1/ge; s/\e\[[0-9;]*[A-Za-z]//g; s/\r//g'
}
smoke() {
  local out
  out=$(on_console --version)
  printf '%s\n' "$out" | tail -n 9
  grep -Eq '^os:[[:space:]]+windows$' <<<"$out" || { echo "--version does not name os windows" >&2; return 1; }
  grep -Eq '^arch:[[:space:]]+amd64$' <<<"$out" || { echo "--version does not name arch amd64" >&2; return 1; }
  out=$(on_console help)
  grep -q 'discover' <<<"$out" || { printf '%s\n' "$out" >&2; echo "help does not list the discover command" >&2; return 1; }
}
phase smoke smoke
# The test programs are run by CTest through wine-run.sh (the cross-compiling emulator).
phase tests ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 -j2

# ---- End-to-end runs of the exe under Wine against the development backend (tests/e2e_windows).
phase e2e scripts/test-windows-e2e.sh
