// The WebSocket service: bind 127.0.0.1:3030, accept, check each handshake, hand connections to
// handle_websocket on the worker threads, stop on the stop signal.
#include "backend/websocket_service.hpp"

#include "app/as_result.hpp"
#include "app/connection_access.hpp"
#include "app/console.hpp"
#include "app/credentials_file.hpp"
#include "app/failure_text.hpp"
#include "app/file_locations.hpp"
#include "app/listener.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "backend/origin_policy.hpp"
#include "backend/websocket_session.hpp"
#include "platform/platform.hpp"
#include "store/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <filesystem>

namespace kestrion::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using app::as_result;

constexpr auto kBindRetry = std::chrono::milliseconds(50);
constexpr auto kInUseNotice = std::chrono::seconds(1);
constexpr std::string_view kHostNotAllowedBody = "Host not allowed\n";

// What every connection of one service run shares; only the link changes.
struct ServiceContext {
  std::shared_ptr<StoreLink> link;
  app::ModeSender mode;
  // A credentials file whose path cannot be shown as text: connections are closed at once.
  bool path_not_text = false;
  OriginPolicy origins;
  ScanOptions scan;
  app::AccessSettings access_settings;
  std::optional<app::ConnectionAccess> access;  // set once listening, before the first connection
};

// The front end's origins, from http_domain and its addresses (resolved once).
asio::awaitable<OriginPolicy> load_origin_policy(std::string domain) {
  auto hp = split_host_port(domain);
  std::vector<std::string> addresses;
  tcp::resolver resolver(co_await asio::this_coro::executor);
  // Named operands only: g++ 12 mishandles temporaries of a conditional inside co_await.
  const std::string service = hp.port.empty() ? std::string("80") : hp.port;
  auto resolved = co_await resolver.async_resolve(hp.host, service, as_result);
  if (!std::get<0>(resolved)) {
    for (const auto& entry : std::get<1>(resolved)) addresses.push_back(entry.endpoint().address().to_string());
  }
  co_return OriginPolicy(domain, addresses);
}

// "ws" must be the first path segment; the rest of the path and the query are not examined.
bool first_segment_is_ws(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (!target.starts_with('/')) return false;
  target.remove_prefix(1);
  return target.substr(0, target.find('/')) == "ws";
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                             http::status status, const std::string& body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = body;
  res.prepare_payload();
  co_await http::async_write(stream, res, as_result);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// The rejection for a handshake request, or nothing when it may be upgraded.
std::optional<std::pair<http::status, std::string>> check_handshake(const http::request<http::string_body>& req,
                                                                    const OriginPolicy& origins) {
  if (!first_segment_is_ws(req.target())) return std::pair{http::status::not_found, std::string("Not found\n")};
  if (!websocket::is_upgrade(req)) {
    return std::pair{http::status::bad_request, std::string("Expected a WebSocket upgrade\n")};
  }
  // Pages of other sites must not drive the station through the operator's browser; programs
  // that send no Origin header are let in.
  // Every Origin header counts: a second one must not slip past the check.
  auto [first, last] = req.equal_range(http::field::origin);
  for (auto it = first; it != last; ++it) {
    if (!origins.allows(it->value())) {
      app::print_err("Refused WebSocket connection from origin " + app::quoted(it->value()));
      return std::pair{http::status::forbidden, std::string("Origin not allowed\n")};
    }
  }
  return std::nullopt;
}

// A refusal before the handshake request has been read, or while only its head has been.
asio::awaitable<void> refuse_unread(beast::tcp_stream& stream, std::string_view body) {
  const std::string answer = app::closing_answer(403, "Forbidden", body);
  co_await asio::async_write(stream, asio::buffer(answer), as_result);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

bool host_allowed(const http::request_parser<http::string_body>& parser, const app::ConnectionAccess& access) {
  std::vector<std::string_view> hosts;
  auto [first, last] = parser.get().equal_range(http::field::host);
  for (auto it = first; it != last; ++it) hosts.push_back(it->value());
  return access.host_allowed(hosts);
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const ServiceContext> ctx) {
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kHandshakeTimeout);
  // Programs of other users of this computer get nothing, not even a reading of their request.
  if (!ctx->access->peer_allowed(stream.socket())) {
    co_await refuse_unread(stream, app::kOtherUserBody);
    co_return;
  }
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(16 * 1024);
  auto [read_ec, n] = co_await http::async_read_header(stream, buffer, parser, as_result);
  if (read_ec) co_return;
  // A page of another site under a rebound name: refused before anything more is read.
  if (!host_allowed(parser, *ctx->access)) {
    co_await refuse_unread(stream, kHostNotAllowedBody);
    co_return;
  }
  if (!parser.is_done()) {
    std::tie(read_ec, n) = co_await http::async_read(stream, buffer, parser, as_result);
    if (read_ec) co_return;
  }
  auto req = parser.release();
  if (auto refusal = check_handshake(req, ctx->origins)) {
    co_await refuse(stream, req, refusal->first, refusal->second);
    co_return;
  }
  stream.expires_never();
  auto serve = handle_websocket(std::move(stream), std::move(req), ctx->link, ctx->mode, ctx->scan, ctx->path_not_text);
  co_await std::move(serve);
}

void report_connection_end(std::exception_ptr error) {
  if (auto what = app::failure_text(error)) app::logger(app::kLogBackend)->error("WebSocket connection failed: {}", *what);
}

// Accepts until the acceptor is closed (app/listener.cpp has the rules for failed accepts).
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const std::shared_ptr<const ServiceContext>& ctx) {
  auto take = [ctx](tcp::socket socket) {
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket), ctx), report_connection_end);
  };
  auto report = [](const boost::system::error_code& ec) {
    app::logger(app::kLogBackend)->error("server error: {}", ec.message());
  };
  auto accepting = app::accept_connections(acceptor, app::Runtime::current().workers().get_executor(), take, report);
  co_await std::move(accepting);
}

// Binds and listens. While another socket holds the address, tries again every 50 ms instead of
// failing: at a restart that is the previous cycle's service, which lets go within moments, so
// only a wait that outlasts kInUseNotice is another program and worth one line. Other errors are
// reported and end the attempt.
asio::awaitable<bool> bind_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                                    const std::string& address_text) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto started = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    const auto ec = app::open_listener(acceptor, endpoint);
    if (!ec) co_return true;
    if (ec != asio::error::address_in_use) {
      app::print_err("error binding to " + address_text + ": " + ec.message());
      co_return false;
    }
    if (!told && std::chrono::steady_clock::now() - started >= kInUseNotice) {
      app::print_err("WebSocket port " + address_text + " is in use; waiting for it to be free");
      told = true;
    }
    app::logger(app::kLogBackend)->debug("{} is in use; trying again", address_text);
    timer.expires_after(kBindRetry);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The link's retries run as long as the service does.
asio::awaitable<void> keep_link_trying(std::shared_ptr<StoreLink> link) {
  auto trying = link->keep_trying();
  co_await std::move(trying);
}

// So do the station's own cart checks.
asio::awaitable<void> keep_cart_checked(std::shared_ptr<StoreLink> link) {
  auto checking = link->cart().keep_checking(*link);
  co_await std::move(checking);
}

struct StopLinkAtEnd {
  std::shared_ptr<StoreLink> link;
  ~StopLinkAtEnd() { link->stop(); }
};

}  // namespace

asio::awaitable<void> websocket_service(std::shared_ptr<StoreLink> link, app::ModeSender mode,
                                        app::StopSubscription stop, ServiceOptions options) {
  auto log = app::logger(app::kLogBackend);
  log->info("Starting websocket service");
  auto credentials_path = app::get_credentials_file();
  bool path_not_text = false;
  bool account_found_here = false;
  // Credentials created after start-up: the link logs in with them. In Admin mode the store is
  // not worked with.
  if (!link->has_account() && credentials_path && mode.current() == app::AppState::Public) {
    if (platform::path_to_utf8(*credentials_path)) {
      link->set_account(app::load_credentials(*credentials_path));
      account_found_here = true;
    } else {
      path_not_text = true;
    }
  }
  StopLinkAtEnd stop_link{link};
  if (account_found_here) {
    // Not tried yet: the first page after the administrator's, like the first page at start-up,
    // should find the store ready when it answers.
    auto login = link->log_in();
    co_await std::move(login);
  }
  if (link->has_account()) {
    asio::co_spawn(co_await asio::this_coro::executor, keep_link_trying(link), report_connection_end);
  }
  asio::co_spawn(co_await asio::this_coro::executor, keep_cart_checked(link), report_connection_end);
  auto origin_load = load_origin_policy(options.settings.server.http_domain);
  OriginPolicy origins = co_await std::move(origin_load);
  ScanOptions scan;
  scan.gs_substitute = options.settings.scanner.gs_substitute;
  auto ctx = std::make_shared<ServiceContext>(ServiceContext{std::move(link), std::move(mode), path_not_text,
                                                              std::move(origins), scan,
                                                              app::access_settings(options.settings), std::nullopt});

  beast::error_code address_ec;
  auto address = asio::ip::make_address(options.address, address_ec);
  const std::string address_text = options.address + ":" + std::to_string(options.port);
  if (address_ec) {
    app::print_err("error binding to " + address_text + ": " + address_ec.message());
    co_return;
  }
  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  const tcp::endpoint endpoint(address, options.port);
  // A bind that succeeds at once and a stop signal already waiting both complete in the same
  // turn; the signal taken by the losing branch must still end the service, so the wait notes it
  // (`||` returns only after both branches have ended).
  bool stop_seen = false;
  auto wait_for_stop = [&]() -> asio::awaitable<void> {
    co_await stop.recv();
    stop_seen = true;
  };
  auto bound = co_await (bind_listener(acceptor, endpoint, address_text) || wait_for_stop());
  if (bound.index() == 1 || stop_seen) {
    app::print_out("Shutting down WebSocket service...");
    co_return;
  }
  if (!std::get<0>(bound)) co_return;

  ctx->access.emplace(ctx->access_settings, acceptor.local_endpoint());
  const auto port = acceptor.local_endpoint().port();
  log->info("listening on http://{}:{}", options.address, port);
  if (options.on_listening) options.on_listening(port);

  const std::shared_ptr<const ServiceContext> serving = std::move(ctx);
  auto ended = co_await (accept_loop(acceptor, serving) || stop.recv());
  if (ended.index() == 1) app::print_out("Shutting down WebSocket service...");
  beast::error_code ignored;
  acceptor.close(ignored);
}

}  // namespace kestrion::backend
