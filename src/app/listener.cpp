// Opening a listener and accepting on it, for the WebSocket service and the front end alike.
#include "app/listener.hpp"

#include "app/as_result.hpp"
#include "platform/platform.hpp"

#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace kestrion::app {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// With this pause, a lasting accept failure is retried at most about ten times a second.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
}  // namespace

// Each step runs only while `ec` is still clear, so the first error is the one returned. The order
// matters: the native handle exists only after open, and the socket must be prepared before bind
// claims the port.
boost::system::error_code open_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) ec = platform::prepare_listening_socket(static_cast<std::uintptr_t>(acceptor.native_handle()));
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // Close gets its own error variable so that it cannot overwrite the failure being returned.
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, asio::io_context::executor_type pool,
                                         std::function<void(tcp::socket)> take,
                                         std::function<void(const boost::system::error_code&)> report) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  boost::system::error_code reported;
  for (;;) {
    // The socket is built on its strand before the accept, so its later completions run there and
    // not on the acceptor's executor.
    tcp::socket socket(asio::make_strand(pool));
    auto [ec] = co_await acceptor.async_accept(socket, as_result);
    // The is_open test also ends the loop when the acceptor was closed during the pause below,
    // where the next accept fails with a different error.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec == asio::error::connection_aborted) continue;
    if (ec) {
      // Failures A, A, B, A report A, B, A; a successful accept clears `reported`, so the same
      // error is reported again afterwards.
      if (ec != reported) report(ec);
      reported = ec;
      pause.expires_after(kAcceptRetry);
      auto [pause_ec] = co_await pause.async_wait(as_result);
      if (pause_ec) co_return;
      continue;
    }
    reported.clear();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    take(std::move(socket));
  }
}

}  // namespace kestrion::app
