// ws_send: sends one protocol line to ws://127.0.0.1:3030/ws and prints every reply.
//   ws_send get_cart
//   ws_send --origin http://localhost:8000 "add_item,84-1008EA,EA,2"
// Waits up to --timeout seconds (default 120) for the first reply, then --linger milliseconds
// (default 500) for further replies (create_credentials answers twice).
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

int usage() {
  std::fprintf(stderr, "usage: ws_send [--port N] [--origin ORIGIN] [--timeout S] [--linger MS] MESSAGE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 3030;
  std::optional<std::string> origin, message;
  long timeout_s = 120, linger_ms = 500;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<unsigned short>(std::atoi(argv[++i]));
    } else if (arg == "--origin" && i + 1 < argc) {
      origin = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc) {
      timeout_s = std::atol(argv[++i]);
    } else if (arg == "--linger" && i + 1 < argc) {
      linger_ms = std::atol(argv[++i]);
    } else if (arg == "-h" || arg == "--help") {
      return usage();
    } else if (!message) {
      message = arg;
    } else {
      return usage();
    }
  }
  if (!message) return usage();

  try {
    boost::asio::io_context io;
    websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    if (origin) {
      ws.set_option(websocket::stream_base::decorator(
          [&](websocket::request_type& req) { req.set(beast::http::field::origin, *origin); }));
    }
    websocket::response_type response;
    beast::error_code ec;
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/ws", ec);
    if (ec) {
      std::fprintf(stderr, "handshake failed: %s (HTTP %u)\n", ec.message().c_str(), response.result_int());
      return 1;
    }
    ws.text(true);
    ws.write(boost::asio::buffer(*message));
    int replies = 0;
    for (;;) {
      // Asio retries reads that a socket timeout interrupts, so the wait is bounded by running
      // the read for a limited time instead.
      beast::flat_buffer buffer;
      bool done = false;
      ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
      });
      io.restart();
      io.run_for(replies == 0 ? std::chrono::milliseconds(timeout_s * 1000) : std::chrono::milliseconds(linger_ms));
      if (!done) {
        ec = boost::asio::error::timed_out;
        break;
      }
      if (ec) break;
      std::string reply = beast::buffers_to_string(buffer.data());
      std::printf("%s\n", reply.c_str());
      std::fflush(stdout);
      ++replies;
    }
    if (replies == 0) {
      std::fprintf(stderr, "no reply: %s\n", ec.message().c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ws_send: %s\n", e.what());
    return 1;
  }
}
