#!/usr/bin/env bash
# Installs the build dependencies (Debian packages) and builds the two programs into
# build/ (tests and benchmarks build in scripts/test.sh). Safe to run again: apt-get
# skips what is installed, cmake rebuilds what changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

packages=(build-essential cmake pkg-config libzstd-dev libxxhash-dev libpcre2-dev libasio-dev libtclap-dev
          libtbb-dev libnuma-dev libgtest-dev libgmock-dev libbenchmark-dev
          qemu-user clang libclang-rt-14-dev libomp-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_EXTRA:-} >/dev/null
cmake --build "$build" -j "$(nproc)" --target programs
