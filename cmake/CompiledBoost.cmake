# Asio and Beast are header-only, and their non-template code (the scheduler, the reactor, error
# categories, Beast's buffers, HTTP and WebSocket basics) would otherwise be compiled again at -O3
# in every unit that includes them. It is compiled once here, on Linux and Windows alike; every
# target gets the switches through kestrion_options, so no unit can mix the two modes.
add_library(kestrion_asio STATIC ${CMAKE_CURRENT_LIST_DIR}/compiled/asio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compiled/beast.cpp)
# Asio: only the coroutine-friendly parts, no deprecated names.
target_compile_definitions(kestrion_asio PUBLIC BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED BOOST_ALLOW_DEPRECATED_HEADERS)
if(WIN32)
  # The Windows version Asio is compiled for must be the one its users see.
  target_compile_definitions(kestrion_asio PUBLIC _WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  # Beast's WebSocket masks come from BCryptGenRandom.
  target_link_libraries(kestrion_asio PUBLIC bcrypt)
endif()
target_compile_features(kestrion_asio PUBLIC cxx_std_20)
target_link_libraries(kestrion_asio PUBLIC Boost::headers Threads::Threads)
target_link_libraries(kestrion_options INTERFACE kestrion_asio)

# Asio's TLS part, for the programs that use it (the store simulator); the station speaks TLS
# through libcurl only.
if(NOT WIN32)
  add_library(kestrion_asio_ssl STATIC ${CMAKE_CURRENT_LIST_DIR}/compiled/asio_ssl.cpp)
  target_link_libraries(kestrion_asio_ssl PUBLIC kestrion_asio OpenSSL::SSL OpenSSL::Crypto)
endif()
