#!/usr/bin/env bash
# End-to-end runs of the Windows executable under Wine (tests/e2e_windows): builds the Linux
# test program and the development backend (in ${LINUX_BUILD_DIR:-build}), then runs the
# program, which drives $BUILD_DIR/src/app/tavenrick-discovery.exe in the build folder's own
# Wine prefix against the backend on 127.0.0.1. The exe must be built already
# (scripts/build-windows.sh). Extra arguments go to the test program (e.g.
# --gtest_filter=Wine.PersistKeepsTheInstallation).
#   BUILD_LOCK=COMMAND   a command the build step runs through (e.g. a lock)
#   E2E_TIMEOUT          seconds the whole suite may take (default 1500)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-windows}
LINUX_BUILD_DIR=${LINUX_BUILD_DIR:-build}
EXE=$PWD/$BUILD_DIR/src/app/tavenrick-discovery.exe
WINE_RUN=$PWD/$BUILD_DIR/wine-run.sh
[[ -f $EXE && -x $WINE_RUN ]] || { echo "no $EXE or $WINE_RUN: run scripts/build-windows.sh first" >&2; exit 1; }

if [[ ! -f $LINUX_BUILD_DIR/CMakeCache.txt ]]; then
  cmake -S . -B "$LINUX_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
${BUILD_LOCK:-} ninja -C "$LINUX_BUILD_DIR" -j"${JOBS:-2}" e2e_windows_test | { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; }

export WINEPREFIX=$PWD/$BUILD_DIR/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=;mshtml='
stop_wineserver() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap stop_wineserver EXIT
# The prefix is created once (tens of seconds); a persistent server keeps later starts short.
/usr/lib/wine/wineserver -p || true
timeout -k 10 300 "$WINE_RUN" wineboot --init </dev/null >/dev/null 2>&1

# The stand-in for wsl.exe that the WSL runs put into the prefix (built with the exe).
TAVENRICK_WINE_FAKE_WSL=$PWD/$BUILD_DIR/tests/e2e_windows/wsl.exe \
TAVENRICK_WINE_EXE=$EXE TAVENRICK_WINE_RUN=$WINE_RUN \
  timeout -k 10 "${E2E_TIMEOUT:-1500}" "$LINUX_BUILD_DIR/tests/e2e_windows/e2e_windows_test" "$@" </dev/null
