# Libraries come from Debian's packages (scripts/setup.sh installs them), except the ones vendored
# in third_party/ (see third_party/README.md).
find_package(Threads REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS json url)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(tomlplusplus CONFIG REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

# lexbor (HTML5 parser and CSS selectors) is vendored in third_party/lexbor and built by its own
# CMake as one static library; only the modules the store client needs are kept there.
enable_language(C)
set(LEXBOR_BUILD_SHARED OFF)
set(LEXBOR_BUILD_STATIC ON)
set(LEXBOR_BUILD_TESTS OFF)
set(LEXBOR_BUILD_EXAMPLES OFF)
set(LEXBOR_BUILD_UTILS OFF)
set(LEXBOR_BUILD_BENCHMARKS OFF)
set(LEXBOR_INSTALL_HEADERS OFF)
add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/lexbor ${PROJECT_BINARY_DIR}/third_party/lexbor EXCLUDE_FROM_ALL)
add_library(lexbor::lexbor ALIAS lexbor_static)
