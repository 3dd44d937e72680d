#!/usr/bin/env bash
# Cross-builds kestrion.exe for 64-bit Windows with mingw-w64 and packs it into
# dist/kestrion-<version>-windows-x64.zip. The libraries Debian ships no mingw build of come from
# third_party/ and are built with their own CMake into build-windows/deps/prefix first.
# KESTRION_WINDOWS_TESTS=ON also builds the test programs (scripts/test-windows.sh sets it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRION_WINDOWS_BUILD_DIR:-$here/build-windows}"
toolchain="$here/cmake/toolchain-mingw64.cmake"
prefix="$build/deps/prefix"
jobs="${KESTRION_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Units that use a precompiled header are cached only with these: the header is compiled afresh in
# each build folder, and its macros are those of the units.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

command -v x86_64-w64-mingw32-g++-posix >/dev/null || { echo "missing mingw-w64: run scripts/setup.sh" >&2; exit 1; }
[[ -f /usr/x86_64-w64-mingw32/lib/libz.a ]] || { echo "missing libz-mingw-w64-dev: run scripts/setup.sh" >&2; exit 1; }

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "${launcher[@]}")
zlib=(-DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a)

# Configures a third-party library once, then builds and installs it (a no-op when unchanged).
dep() {
  local name="$1"; shift
  local dir="$build/deps/$name"
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    cmake -S "$here/third_party/$name" -B "$dir" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs" >/dev/null
  cmake --install "$dir" >/dev/null
  echo "built $name"
}

dep curl "${zlib[@]}" -DBUILD_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Perl=ON \
  -DPICKY_COMPILER=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=ON \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
  -DENABLE_UNICODE=ON
dep libpng "${zlib[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_TOOLS=OFF \
  -DPNG_FRAMEWORK=OFF -DSKIP_INSTALL_FILES=ON
dep yaml-cpp -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
  -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_FORMAT_SOURCE=OFF

# Every library inside the exe, with its licence text: the vendored ones from third_party/, the
# header-only ones and zlib from Debian's copyright files, the compiler's runtime from mingw-w64.
licences() {
  local out="$1" tp="$here/third_party" doc=/usr/share/doc
  cp "$tp/curl/COPYING" "$out/curl.txt"
  cp "$tp/libpng/LICENSE" "$out/libpng.txt"
  cp "$tp/yaml-cpp/LICENSE" "$out/yaml-cpp.txt"
  cp "$tp/inih/LICENSE.txt" "$out/inih.txt"
  cp "$tp/qrcodegen/LICENSE" "$out/qrcodegen.txt"
  cp "$tp/lexbor/LICENSE" "$out/lexbor.txt"
  cp "$tp/lexbor/NOTICE" "$out/lexbor-NOTICE.txt"
  cp "$tp/brotli/LICENSE" "$out/brotli.txt"
  cp "$tp/sqlite/LICENSE.md" "$out/sqlite.txt"
  cp "$tp/gs1-syntax-engine/LICENSE" "$out/gs1-syntax-engine.txt"
  cp "$doc/libz-mingw-w64-dev/copyright" "$out/zlib.txt"
  cp "$doc/libboost1.81-dev/copyright" "$out/boost.txt"
  cp "$doc/libspdlog-dev/copyright" "$out/spdlog.txt"
  cp "$doc/libfmt-dev/copyright" "$out/fmt.txt"
  cp "$doc/libtomlplusplus-dev/copyright" "$out/tomlplusplus.txt"
  cp "$doc/mingw-w64-x86-64-dev/copyright" "$out/mingw-w64-runtime.txt"
  cp "$doc/gcc-mingw-w64-x86-64-posix-runtime/copyright" "$out/gcc-runtime.txt"
  sed -i 's/$/\r/' "$out"/*.txt
}

# The icon tool runs on the build machine, so it is built with the host compiler.
host="$build/host"
mkdir -p "$host"
if [[ ! -x "$host/make_ico" || "$here/cmake/windows/make_ico.cpp" -nt "$host/make_ico" ]]; then
  c++ -std=c++20 -O2 -Wall -Wextra -o "$host/make_ico" "$here/cmake/windows/make_ico.cpp" -lpng
fi

app="$build/kestrion"
cmake -S "$here" -B "$app" "${common[@]}" -DKESTRION_TOOLS=OFF \
  -DBUILD_TESTING="${KESTRION_WINDOWS_TESTS:-OFF}" -DKESTRION_MAKE_ICO="$host/make_ico" >/dev/null
cmake --build "$app" -j "$jobs"

# The package: the program, a note for the Windows user and the licences of everything inside.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$app/CMakeCache.txt")"
name="kestrion-$version-windows-x64"
stage="$build/package/$name"
rm -rf "$build/package"
mkdir -p "$stage/licenses" "$here/dist"
cp "$app/src/kestrion.exe" "$stage/"
x86_64-w64-mingw32-strip "$stage/kestrion.exe"
sed 's/$/\r/' "$here/cmake/windows/README.txt" >"$stage/README.txt"
licences "$stage/licenses"
rm -f "$here/dist/$name.zip"
(cd "$build/package" && zip -qr -9 "$here/dist/$name.zip" "$name")
echo "wrote dist/$name.zip"
