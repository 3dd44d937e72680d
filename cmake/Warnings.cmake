# One place for compiler settings shared by every target.
add_library(kestrion_options INTERFACE)
target_compile_features(kestrion_options INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(kestrion_options INTERFACE /W4 /utf-8 /permissive-)
  target_compile_definitions(kestrion_options INTERFACE _WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  target_compile_options(kestrion_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 warns falsely about std::string appends (-Wrestrict).
    target_compile_options(kestrion_options INTERFACE -Wno-restrict)
  endif()
endif()
if(WIN32 AND NOT MSVC)
  target_compile_definitions(kestrion_options INTERFACE _WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
# Asio's and Beast's settings are in CompiledBoost.cmake.
