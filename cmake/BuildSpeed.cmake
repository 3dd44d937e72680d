# What keeps a cold build short: precompiled headers and unity batches.
#
# Precompiled headers. Most units spend a third to a half of their compile time parsing the same
# library headers (Asio, Beast, Boost.JSON, the standard library; GoogleTest in the tests), so
# those are parsed once per kind of target and loaded from the compiled form everywhere else.
#
# A precompiled header is used only by units compiled with the same options and the same macros
# that its headers look at; the compiler falls back to reading the headers silently otherwise
# (-Winvalid-pch says so). Hence one per kind: the station's libraries and benchmarks (-O3), the
# development tools and the simulator (-O1) and the test programs (-O1, GoogleTest). Each kind
# compiles it once and its targets reuse it.
#
# The headers only go in front of every unit: no unit relies on them, each one still includes
# what it uses, so a build with KESTRION_PCH=OFF is the check that it does.
option(KESTRION_PCH "Precompile the library headers shared by most units" ON)

set(kestrion_pch_station
  <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <utility> <variant> <vector>
  <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/experimental/awaitable_operators.hpp> <boost/asio/experimental/concurrent_channel.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/beast/core/flat_buffer.hpp> <boost/beast/core/tcp_stream.hpp> <boost/beast/http/message.hpp>
  <boost/beast/http/read.hpp> <boost/beast/http/string_body.hpp> <boost/beast/http/write.hpp>
  <boost/json/parse.hpp> <boost/json/serialize.hpp> <boost/json/value.hpp>)
if(KESTRION_PCH AND NOT MSVC)
  # A unit that cannot use its precompiled header says so instead of quietly parsing it all.
  target_compile_options(kestrion_options INTERFACE -Winvalid-pch)
endif()

set(kestrion_pch_tools ${kestrion_pch_station})
set(kestrion_pch_tests ${kestrion_pch_station} <gmock/gmock.h> <gtest/gtest.h>)

# kestrion_precompiled_kind(<kind> <library>...): the target kestrion_pch_<kind>, made in the
# calling folder (so with its compile options), compiles the kind's header. It links only what
# every user of the kind links: the compiler refuses a precompiled header made with a macro that
# the unit using it does not define, while macros of the unit's own are fine.
function(kestrion_precompiled_kind kind)
  if(NOT KESTRION_PCH)
    return()
  endif()
  add_library(kestrion_pch_${kind} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_owner.cpp)
  target_link_libraries(kestrion_pch_${kind} PRIVATE ${ARGN})
  target_precompile_headers(kestrion_pch_${kind} PRIVATE ${kestrion_pch_${kind}})
endfunction()

# kestrion_precompile(<kind> <target>...): the targets use the kind's compiled header.
function(kestrion_precompile kind)
  if(NOT KESTRION_PCH)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM kestrion_pch_${kind})
  endforeach()
endfunction()

# kestrion_unity(<target>...): the target's units are compiled eight at a time, as one unit each
# (KESTRION_UNITY=OFF compiles them one by one). The templates the units of a batch share (Asio's
# coroutine machinery, Beast, GoogleTest) are then instantiated and optimised once per batch, not
# once per unit. Helpers in anonymous namespaces need names of their own across a target's units
# (a clash fails the build). g++ takes a batch's units for headers and warns that their coroutine
# frames use types of an anonymous namespace (-Wsubobject-linkage), which is true of one unit.
option(KESTRION_UNITY "Compile the station's and the tests' units in batches" ON)
function(kestrion_unity)
  if(NOT KESTRION_UNITY)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()
