// The test WebSocket client over Beast's synchronous stream.
#include "support/ws_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <stdexcept>

namespace kestrion::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Keeps one blocking WebSocket connection to loopback behind a pointer, so that including the
// header does not pull in Beast. A handshake must succeed before messages are sent or read.
// Writes, pings and closing use the synchronous calls, while a read runs asynchronously on the
// private `io` so that it can be given a time limit.
struct WsClient::Connection {
  asio::io_context io;
  // Built from `io`, which must therefore stay declared first; read_text() also unpacks the
  // members in this order.
  websocket::stream<asio::ip::tcp::socket> ws{io};
  std::chrono::seconds read_timeout{60};
};

WsClient::WsClient(std::uint16_t port, Options options) : connection_(std::make_unique<Connection>()) {
  auto status = handshake(port, options);
  if (status != 101) throw std::runtime_error("handshake refused with HTTP status " + std::to_string(status));
}

// Leaves the stream unconnected, so handshake_status() can return a refusal's status where the
// public constructor throws.
WsClient::WsClient(Deferred) : connection_(std::make_unique<Connection>()) {}

WsClient::~WsClient() {
  if (connection_->ws.is_open()) close();
}

int WsClient::handshake_status(std::uint16_t port, Options options) {
  WsClient client{Deferred{}};
  return client.handshake(port, options);
}

void WsClient::send_text(std::string_view text) {
  connection_->ws.text(true);
  connection_->ws.write(asio::buffer(text.data(), text.size()));
}

void WsClient::send_binary(std::string_view bytes) {
  auto& ws = connection_->ws;
  ws.binary(true);
  ws.write(asio::buffer(bytes.data(), bytes.size()));
  // The message type persists on the stream, so it is put back to text.
  ws.text(true);
}

void WsClient::ping() { connection_->ws.ping({}); }

std::string WsClient::read_text() {
  auto& [io, ws, read_timeout] = *connection_;
  // Asio retries reads that a socket timeout interrupts, so the wait is bounded by running
  // the read for a limited time instead.
  beast::flat_buffer buffer;
  beast::error_code ec;
  bool done = false;
  ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  // An earlier run that ended for lack of work leaves the context stopped; without the restart,
  // run_for() would return at once.
  io.restart();
  io.run_for(read_timeout);
  if (!done) {
    // Closing the socket cancels the pending read. Its handler refers to this function's locals,
    // so it must finish before the throw destroys them.
    beast::get_lowest_layer(ws).close();
    io.restart();
    io.run();
    throw std::runtime_error("no reply within the time limit");
  }
  if (ec) throw boost::system::system_error(ec);
  if (!ws.got_text()) throw std::runtime_error("expected a text message");
  return beast::buffers_to_string(buffer.data());
}

int WsClient::close_code() const { return static_cast<int>(connection_->ws.reason().code); }

void WsClient::close() {
  beast::error_code ec;
  // The error is dropped because the destructor calls this too and must not throw.
  connection_->ws.close(websocket::close_code::normal, ec);
}

int WsClient::handshake(std::uint16_t port, const Options& options) {
  auto& ws = connection_->ws;
  auto& socket = beast::get_lowest_layer(ws);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  connection_->read_timeout = options.read_timeout;
  // The stream keeps the decorator, so the origin is captured by value.
  ws.set_option(websocket::stream_base::decorator([origin = options.origin](websocket::request_type& req) {
    if (origin) req.set(beast::http::field::origin, *origin);
  }));
  websocket::response_type response;
  beast::error_code ec;
  ws.handshake(response, "127.0.0.1:" + std::to_string(port), options.target, ec);
  if (!ec) return 101;
  return static_cast<int>(response.result_int());
}

}  // namespace kestrion::test
