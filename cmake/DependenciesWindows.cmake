# Libraries for the Windows program (cross-built with cmake/toolchain-mingw64.cmake).
# Header-only libraries come from Debian's headers; the compiled ones either from
# build-windows/deps/prefix (built from third_party/ by scripts/build-windows.sh) or, when small,
# straight from third_party/ here. zlib is Debian's libz-mingw-w64-dev. Target names match the
# Linux ones, so src/ and tests/ link the same names on both systems.
enable_language(C)
set(THIRD_PARTY ${PROJECT_SOURCE_DIR}/third_party)

find_package(Threads REQUIRED)

# Debian's header-only libraries, seen through a folder that holds only them: /usr/include itself
# would put the build machine's C library headers before the mingw ones.
set(host_headers ${PROJECT_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir boost spdlog fmt toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(kestrion_host_headers INTERFACE)
target_include_directories(kestrion_host_headers SYSTEM INTERFACE ${host_headers})
target_link_libraries(kestrion_host_headers INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS kestrion_host_headers)

# Boost.JSON and Boost.URL each compiled once from their src.hpp.
foreach(lib json url)
  add_library(kestrion_boost_${lib} STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/boost_${lib}.cpp)
  target_link_libraries(kestrion_boost_${lib} PUBLIC kestrion_host_headers)
  target_compile_features(kestrion_boost_${lib} PUBLIC cxx_std_20)
  add_library(Boost::${lib} ALIAS kestrion_boost_${lib})
endforeach()

# spdlog with fmt, both header-only.
add_library(kestrion_spdlog INTERFACE)
target_link_libraries(kestrion_spdlog INTERFACE kestrion_host_headers)
target_compile_definitions(kestrion_spdlog INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS kestrion_spdlog)
add_library(tomlplusplus::tomlplusplus ALIAS kestrion_host_headers)

set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, not the import library of zlib1.dll
find_package(ZLIB REQUIRED)
# Found in CMAKE_PREFIX_PATH as it is, not under the mingw sysroot.
find_package(CURL CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_package(PNG CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_package(yaml-cpp CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARGET yaml-cpp)
  add_library(yaml-cpp ALIAS yaml-cpp::yaml-cpp)
endif()

# inih and qrcodegen are one source file each.
add_library(kestrion_inih STATIC ${THIRD_PARTY}/inih/ini.c)
target_include_directories(kestrion_inih SYSTEM PUBLIC ${THIRD_PARTY}/inih)
add_library(PkgConfig::INIH ALIAS kestrion_inih)

add_library(kestrion_qrcodegen STATIC ${THIRD_PARTY}/qrcodegen/cpp/qrcodegen.cpp)
target_include_directories(kestrion_qrcodegen SYSTEM PUBLIC ${THIRD_PARTY}/qrcodegen/cpp)
target_compile_features(kestrion_qrcodegen PUBLIC cxx_std_20)
add_library(PkgConfig::QRCODEGEN ALIAS kestrion_qrcodegen)

# SQLite from its amalgamation (one C file); the same target name as CMake's FindSQLite3 gives.
add_library(kestrion_sqlite STATIC ${THIRD_PARTY}/sqlite/sqlite3.c)
target_include_directories(kestrion_sqlite SYSTEM PUBLIC ${THIRD_PARTY}/sqlite)
# Threads on (the journal's writer and readers use their own connections); no extension loading.
target_compile_definitions(kestrion_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DEFAULT_FOREIGN_KEYS=1 SQLITE_DQS=0)
add_library(SQLite::SQLite3 ALIAS kestrion_sqlite)

# One exe that needs no DLL beside it: the C and C++ runtimes and winpthreads linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

# The brotli decoder (the store may answer with Content-Encoding: br); Debian ships no mingw build.
file(GLOB brotli_sources ${THIRD_PARTY}/brotli/c/common/*.c ${THIRD_PARTY}/brotli/c/dec/*.c)
add_library(kestrion_brotlidec STATIC ${brotli_sources})
target_include_directories(kestrion_brotlidec SYSTEM PUBLIC ${THIRD_PARTY}/brotli/c/include)
add_library(PkgConfig::BROTLIDEC ALIAS kestrion_brotlidec)

include(${CMAKE_CURRENT_LIST_DIR}/Lexbor.cmake)

# GoogleTest built for Windows from the sources Debian ships with libgtest-dev.
if(BUILD_TESTING)
  set(INSTALL_GTEST OFF)
  set(gtest_disable_pthreads OFF)
  # Its CMake names the targets GTest::gtest, GTest::gtest_main, GTest::gmock as find_package does.
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
