# The GS1 Barcode Syntax Engine, vendored in third_party/gs1-syntax-engine (its c-lib only), built
# as one static C library with its embedded AI table: the station reads GS1 element strings and
# Digital Link URIs through it and never parses AIs itself.
enable_language(C)
set(gs1_engine_dir ${CMAKE_CURRENT_LIST_DIR}/../third_party/gs1-syntax-engine/src/c-lib)
file(GLOB gs1_engine_sources ${gs1_engine_dir}/*.c ${gs1_engine_dir}/syntax/*.c)
add_library(kestrion_gs1_engine STATIC ${gs1_engine_sources})
target_include_directories(kestrion_gs1_engine SYSTEM PUBLIC ${gs1_engine_dir})
# English texts for the linters' errors, as upstream's own build chooses.
target_compile_definitions(kestrion_gs1_engine PRIVATE GS1_LINTER_ERR_STR_EN)
set_target_properties(kestrion_gs1_engine PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
if(MSVC)
  target_compile_options(kestrion_gs1_engine PRIVATE /w)
else()
  # Upstream's code, upstream's warnings: ours stay on for our code only.
  target_compile_options(kestrion_gs1_engine PRIVATE -w)
endif()
if(WIN32 AND NOT MSVC)
  # mingw-w64 has no <alloca.h>, which the engine includes for GCC unless alloca is already a
  # macro; <malloc.h> defines it.
  target_compile_options(kestrion_gs1_engine PRIVATE -include malloc.h)
endif()
add_library(gs1::encoders ALIAS kestrion_gs1_engine)
