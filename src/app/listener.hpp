// The listening side both servers share: opening a listener, and the accept loop that hands each
// connection to its server on a strand of its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>

namespace kestrion::app {

// Opens, binds and listens. The socket is prepared so that a new server binds while connections
// of the previous one are still closing, yet never shares its port with another program
// (platform::prepare_listening_socket). On failure the acceptor is closed again.
boost::system::error_code open_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                        const boost::asio::ip::tcp::endpoint& endpoint);

// Accepts until the acceptor is closed, and hands each connection, Nagle's delay off, to `take`.
// Every connection gets a strand of its own over the worker pool's own executor (a strand over a
// type-erased executor would be allocated for each connection and shared through a reference
// count whose memory fence ThreadSanitizer cannot follow).
//
// A failed accept never ends the loop: running out of descriptors (or kernel memory) lasts only
// until connections close, and the waiting connection stays in the backlog meanwhile. `report`
// gets the first failure of each run of equal failures, so that a station out of descriptors does
// not fill the log ten lines a second; the next try comes after a short pause. A peer that gave up
// before it was taken is not a failure.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                boost::asio::io_context::executor_type pool,
                                                std::function<void(boost::asio::ip::tcp::socket)> take,
                                                std::function<void(const boost::system::error_code&)> report);

}  // namespace kestrion::app
