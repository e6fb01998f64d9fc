# shellcheck shell=bash
# Shared by the scripts that build (sourced, not run).

# run_as_owner SCRIPT ARGS...: called from the checkout's top folder by scripts/SCRIPT.
# When run as root in a checkout that belongs to another user (typically through sudo),
# runs the script again, with ARGS, as that user, so that everything built belongs to the
# checkout's owner; returns otherwise. Only the package installation needs root, and
# scripts/install-deps.sh asks for it (through sudo) itself.
run_as_owner() {
  [ "$(id -u)" -eq 0 ] || return 0
  local owner home self
  self=$PWD/scripts/${1##*/}
  shift
  owner=$(stat -c %U .)
  if [ "$owner" = root ] || [ "$owner" = UNKNOWN ]; then
    return 0
  fi
  home=$(getent passwd "$owner" | cut -d: -f6)
  # Build folders an earlier run made as root are handed over.
  local d
  for d in build build-*; do
    if [ -d "$d" ] && [ "$(stat -c %u "$d")" -eq 0 ]; then
      chown -R "$owner:" "$d"
    fi
  done
  echo "Building as $owner, the owner of $(pwd)."
  exec runuser -u "$owner" -- env HOME="${home:-/}" USER="$owner" LOGNAME="$owner" "$self" "$@"
}

# The number of parallel build jobs: $JOBS, else one per core.
# shellcheck disable=SC2034  # used by the scripts that source this file
BUILD_JOBS=${JOBS:-$(nproc)}

# CMake options every build takes: precompiled headers, and ccache when it is installed
# (an optional speed-up; it caches compilations that use precompiled headers only with
# these sloppiness settings).
CMAKE_COMMON=(-DDISCOVERY_PCH=ON)
if command -v ccache >/dev/null; then
  CMAKE_COMMON+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-include_file_ctime,include_file_mtime,pch_defines,time_macros}
fi

# The sanitizer runtimes of the clang builds name functions and lines in their reports
# through llvm-symbolizer (from llvm-14, which scripts/install-deps.sh installs). Without
# one they write a warning of their own into the report folder, which fails the run.
SYMBOLIZER=${SYMBOLIZER:-$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)}
# shellcheck disable=SC2034  # used by the scripts that source this file
SYMBOLIZER_OPTION=${SYMBOLIZER:+:external_symbolizer_path=$SYMBOLIZER}
