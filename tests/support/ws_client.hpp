// A small blocking WebSocket client for tests: connect to a loopback port, send, read replies.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrion::test {

struct WsClientOptions {
  std::string target = "/ws";
  std::optional<std::string> origin;  // sent as the Origin header when set
  std::chrono::seconds read_timeout{60};
};

// Blocking client; every read gives up after `read_timeout` so a missing reply fails the test
// instead of hanging it. (The handshake itself has no limit: the service answers it at once.)
class WsClient {
 public:
  using Options = WsClientOptions;

  // Connects to 127.0.0.1:port and completes the handshake; throws when it is refused.
  explicit WsClient(std::uint16_t port, Options options = {}) : ws_(io_) {
    auto status = handshake(port, options);
    if (status != 101) throw std::runtime_error("handshake refused with HTTP status " + std::to_string(status));
  }

  // The HTTP status of a handshake attempt (101 when upgraded; 0 when no answer came).
  static int handshake_status(std::uint16_t port, Options options = {}) {
    WsClient client(port, options, Deferred{});
    return client.handshake(port, options);
  }

  void send_text(std::string_view text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text.data(), text.size()));
  }
  void send_binary(std::string_view bytes) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(bytes.data(), bytes.size()));
    ws_.text(true);
  }
  void ping() { ws_.ping({}); }

  // The next text message; throws on a binary message, a close or a timeout.
  std::string read_text() {
    // Asio retries reads that a socket timeout interrupts, so the wait is bounded by running
    // the read for a limited time instead.
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    bool done = false;
    ws_.async_read(buffer, [&](boost::beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_for(read_timeout_);
    if (!done) {
      boost::beast::get_lowest_layer(ws_).close();
      io_.restart();
      io_.run();
      throw std::runtime_error("no reply within the time limit");
    }
    if (ec) throw boost::system::system_error(ec);
    if (!ws_.got_text()) throw std::runtime_error("expected a text message");
    return boost::beast::buffers_to_string(buffer.data());
  }

  // The close code the peer sent (0 when none came).
  int close_code() const { return static_cast<int>(ws_.reason().code); }

  void close() {
    boost::beast::error_code ec;
    ws_.close(boost::beast::websocket::close_code::normal, ec);
  }

  ~WsClient() {
    if (ws_.is_open()) close();
  }

 private:
  struct Deferred {};
  WsClient(std::uint16_t, const Options&, Deferred) : ws_(io_) {}

  int handshake(std::uint16_t port, const Options& options) {
    auto& socket = boost::beast::get_lowest_layer(ws_);
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    read_timeout_ = options.read_timeout;
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [origin = options.origin](boost::beast::websocket::request_type& req) {
          if (origin) req.set(boost::beast::http::field::origin, *origin);
        }));
    boost::beast::websocket::response_type response;
    boost::beast::error_code ec;
    ws_.handshake(response, "127.0.0.1:" + std::to_string(port), options.target, ec);
    if (!ec) return 101;
    return static_cast<int>(response.result_int());
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::chrono::seconds read_timeout_{60};
};

}  // namespace kestrion::test
