#!/usr/bin/env bash
# Installs everything Kestrion needs to build, run and test on Debian 12.
# Idempotent: installs only what is missing. Needs root (or sudo) for apt.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build
  g++ cmake ninja-build pkg-config ccache
  # libraries
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev libqrcodegencpp-dev libspdlog-dev
  libtomlplusplus-dev libyaml-cpp-dev libinih-dev zlib1g-dev libbrotli-dev libpng-dev libsqlite3-dev
  # tests
  libgtest-dev libgmock-dev zbar-tools openssl curl ca-certificates
  chromium nodejs
  # micro-benchmarks (bench/bench_udi.cpp)
  libbenchmark-dev
  # fuzz targets (tests/fuzz: libFuzzer with clang)
  clang-14 libclang-rt-14-dev
  # the Windows program: cross compilers, zlib for mingw, the zip, Wine to test it
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev zip wine64
)
# Benchmarks only (wrk, nginx); installed on request.
if [[ "${KESTRION_BENCH:-0}" == "1" ]]; then packages+=(wrk nginx-light valgrind); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with Node.js where Node.js is not Debian's own package.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi

# Browser tests drive Debian's Chromium with playwright-core (no browser download).
if [[ -f "$here/tests/browser/package.json" ]]; then
  if [[ ! -d "$here/tests/browser/node_modules/playwright-core" ]]; then
    (cd "$here/tests/browser" && npm install --no-audit --no-fund --silent)
  fi
fi
