#!/usr/bin/env bash
# Syntax and type check of the Windows platform layer with the mingw-w64 cross compiler.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "missing $cxx: run scripts/setup.sh" >&2; exit 1; }
"$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -D_WIN32_WINNT=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN \
  -I"$here/src" "$here/src/platform/platform_windows.cpp"
echo "Windows platform layer: compiles"
