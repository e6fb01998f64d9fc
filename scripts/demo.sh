#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
./build/src/app/tavenrick-discovery --version
echo
./build/src/app/tavenrick-discovery discover --help
