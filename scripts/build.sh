#!/usr/bin/env bash
# Configures and builds the project into ./build (Release with debug info, Ninja).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# Progress lines are dropped; a failed build fails the script.
rc=0
ninja -C "$BUILD_DIR" ${NINJA_FLAGS:-} | { grep -vE '^\[[0-9]+/[0-9]+\] ' || true; } || rc=$?
exit "$rc"
