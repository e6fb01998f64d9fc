#!/usr/bin/env bash
# Configures and builds the project into ./build (Release with debug info, Ninja), or into
# $BUILD_DIR; arguments go to cmake. NINJA_FLAGS adds ninja arguments (targets, for
# example). Shows ninja's progress, runs one job per core (JOBS sets another number) and
# compiles through ccache when it is installed. Run it as the checkout's owner: as root
# in another user's checkout it builds as that user.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/buildenv.sh
. scripts/lib/buildenv.sh
run_as_owner "$0" "$@"

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CMAKE_COMMON[@]}" "$@" >/dev/null
# shellcheck disable=SC2086
ninja -C "$BUILD_DIR" -j"$BUILD_JOBS" ${NINJA_FLAGS:-}
