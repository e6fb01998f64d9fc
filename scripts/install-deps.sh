#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Idempotent and quiet when everything is already there. Needs root only when something
# is missing: run as root, or as a user who may use sudo (it asks).
set -euo pipefail

# package            why
PACKAGES=(
  build-essential    # C++20 compiler (g++) and make
  cmake              # build system (3.25)
  ninja-build        # build backend
  pkg-config         # locating the libraries below
  git                # build information (tag, sha, branch)
  libcli11-dev       # command-line parsing
  nlohmann-json3-dev # JSON reading and writing (codec, MCP files, reports)
  libyaml-cpp-dev    # YAML MCP files, skill front matter, configuration file
  libtomlplusplus-dev # TOML MCP files and configuration file
  libcurl4-openssl-dev # HTTPS client to the backend
  libssl-dev         # TLS diagnostics, certificates, hashes, dev backend
  libre2-dev         # regular expressions (processes, repository links)
  libarchive-dev     # tar.gz and ZIP log bundles
  zlib1g-dev         # gzip of rotated log backups
  libcpp-httplib-dev # development backend only (HTTPS test server)
  libgtest-dev       # unit tests
  libgmock-dev       # unit tests (matchers)
  openssl            # development backend certificate tooling in scripts
  ca-certificates    # system trust store
  iproute2           # diagnostics: route and address listings
  procps             # diagnostics: process listing
  tar                # extracting bundles in end-to-end tests
  unzip              # extracting ZIP bundles in tests
  python3            # demo and end-to-end helpers (pretty-printing JSON)
  clang-14           # sanitizer builds and fuzz targets (scripts/sanitize.sh, scripts/fuzz.sh)
  libclang-rt-14-dev # the libFuzzer, address, undefined and thread sanitizer runtimes
  llvm-14            # llvm-symbolizer: function names and lines in sanitizer reports
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "missing packages: ${missing[*]}" >&2
    echo "installing them needs root: run scripts/install-deps.sh as root (sudo is not installed)" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
