// Asio's TLS code, compiled once for the programs that use it (the store simulator); the
// station itself speaks TLS through libcurl.
#include <boost/asio/ssl/impl/src.hpp>
