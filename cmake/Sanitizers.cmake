# KESTRION_SANITIZE builds everything with the named sanitizers, for example "address,undefined"
# or "thread". Any report ends the program (no recovery), so a test that trips one fails.
set(KESTRION_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
if(KESTRION_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "KESTRION_SANITIZE is for GCC and Clang")
  endif()
  add_compile_options(-fsanitize=${KESTRION_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KESTRION_SANITIZE})
  message(STATUS "Sanitizers: ${KESTRION_SANITIZE}")
endif()
