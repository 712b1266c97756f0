#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the fuzzers need, and
# the npm packages of tests/node. Safe to run again: what is already there is skipped.
set -euo pipefail

# apt_install PACKAGE...: installs those of the packages that are missing.
apt_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
}

apt_install \
  build-essential cmake ninja-build pkg-config \
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler grpc-proto \
  libssl-dev openssl nlohmann-json3-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev clang-format clang-tidy \
  tzdata

# Test instruments from npm: Oracle's own Node.js driver judges the Oracle stand-in. Node.js and
# npm come from the machine's packages (a machine may carry its own build of Node.js with npm
# inside, so only what is missing as a command is installed); the driver at the version the
# lockfile pins. A failed fetch does not stop the set-up: the tests that need the driver then
# fail saying so.
command -v node >/dev/null 2>&1 || apt_install nodejs
command -v npm >/dev/null 2>&1 || apt_install npm
node_dir="$(dirname "$0")/../tests/node"
if ! (cd "$node_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null); then
  echo "setup: could not install the npm packages of tests/node; the tests that use them will fail" >&2
fi
