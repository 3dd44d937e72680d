# Every library comes from Debian's packages (scripts/setup.sh installs them).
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

# modest ships no pkg-config file.
find_path(MODEST_INCLUDE_DIR NAMES myhtml/myhtml.h REQUIRED)
find_library(MODEST_LIBRARY NAMES modest REQUIRED)
add_library(modest::modest UNKNOWN IMPORTED)
set_target_properties(modest::modest PROPERTIES
  IMPORTED_LOCATION "${MODEST_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${MODEST_INCLUDE_DIR}")
