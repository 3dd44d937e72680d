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
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../third_party/lexbor ${PROJECT_BINARY_DIR}/third_party/lexbor EXCLUDE_FROM_ALL)
add_library(lexbor::lexbor ALIAS lexbor_static)
