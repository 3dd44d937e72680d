// running_station_page: a trial bind on the front end's address, then one health check.
#include "frontend/running_station.hpp"

#include "frontend/listen_address.hpp"
#include "platform/platform.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>

namespace kestrion::frontend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(2);

// Whether the front end could listen at `endpoint` now, tried with the front end's own socket
// options; the socket is closed again at once.
bool free_to_listen(asio::io_context& io, const tcp::endpoint& endpoint) {
  tcp::acceptor trial(io);
  boost::system::error_code ec;
  trial.open(endpoint.protocol(), ec);
  if (!ec) ec = platform::prepare_listening_socket(static_cast<std::uintptr_t>(trial.native_handle()));
  if (!ec) trial.bind(endpoint, ec);
  return !ec;
}

// GET /healthcheck at `endpoint`, answered as the front end answers it.
bool answers_as_station(asio::io_context& io, const tcp::endpoint& endpoint, const std::string& host) {
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request{http::verb::get, "/healthcheck", 11};
  request.set(http::field::host, host);
  request.set(http::field::connection, "close");
  http::response_parser<http::string_body> parser;
  parser.body_limit(1024);
  beast::flat_buffer buffer;
  bool answered = false;

  stream.expires_after(kAnswerLimit);
  stream.async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, request, [&](beast::error_code write_ec, std::size_t) {
      if (write_ec) return;
      http::async_read(stream, buffer, parser, [&](beast::error_code read_ec, std::size_t) { answered = !read_ec; });
    });
  });
  io.run();
  if (!answered) return false;
  const auto& response = parser.get();
  return response.result() == http::status::ok && response[http::field::server] == "Kestrion" &&
         response.body() == "OK";
}

}  // namespace

std::optional<std::string> running_station_page(const std::string& http_domain) {
  auto address = parse_listen_address(http_domain);
  if (!address) return std::nullopt;
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(address->host, std::to_string(address->port), tcp::resolver::numeric_service, ec);
  if (ec) return std::nullopt;
  // The first IPv4 address, as the front end takes it.
  for (const auto& entry : results) {
    const tcp::endpoint endpoint = entry.endpoint();
    if (!endpoint.address().is_v4()) continue;
    if (endpoint.port() == 0 || free_to_listen(io, endpoint)) return std::nullopt;
    tcp::endpoint target = endpoint;
    // A station listening on every interface answers on this computer's own address.
    if (target.address().is_unspecified()) target.address(asio::ip::address_v4::loopback());
    if (!answers_as_station(io, target, http_domain)) return std::nullopt;
    if (auto url = page_url(address->host, address->port)) return url;
    return page_url(target.address().to_string(), address->port);
  }
  return std::nullopt;
}

}  // namespace kestrion::frontend
