#!/usr/bin/env bash
# Configures and builds Kestrion (Release) into build/. ccache, when present, keeps rebuilds of
# unchanged units cheap; CCACHE_BASEDIR makes its entries reusable across checkouts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRION_BUILD_DIR:-$here/build}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Units that use a precompiled header are cached only with these: the header is compiled afresh in
# each build folder, and its macros are those of the units.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${KESTRION_JOBS:-$(nproc)}"
