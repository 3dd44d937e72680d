# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model: std::thread and
# std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRION_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRION_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRION_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRION_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw sysroot and from the prefix the dependency build
# installs into; programs (ninja, the icon tool) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRION_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built for Windows run under Wine on the build machine.
find_program(KESTRION_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KESTRION_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRION_WINE})
endif()
