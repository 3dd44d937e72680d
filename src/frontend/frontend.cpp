// run_frontend: settings, the listening address, then the HTTP server until the stop signal.
#include "frontend/frontend.hpp"

#include "app/console.hpp"
#include "app/settings.hpp"
#include "frontend/http_server.hpp"
#include "frontend/listen_address.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrion::frontend {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// The first IPv4 address the system resolver gives for "host:port", in the resolver's order.
// Reports the failure itself and yields nothing when there is none.
asio::awaitable<std::optional<tcp::endpoint>> resolve_listen_address(const std::string& domain) {
  auto parts = parse_listen_address(domain);
  if (!parts) {
    app::print_err("Unable to resolve domain: " + domain);
    co_return std::nullopt;
  }
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(parts->host, std::to_string(parts->port),
                                                       tcp::resolver::numeric_service,
                                                       asio::as_tuple(asio::use_awaitable));
  if (ec) {
    app::print_err("Unable to resolve domain: " + domain);
    co_return std::nullopt;
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) co_return entry.endpoint();
  }
  app::print_err("No IPv4 address found for domain: " + domain);
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<app::Result<void>>> run_frontend(std::string mode_text,
                                                               app::Result<app::Settings> settings,
                                                               app::StopSubscription stop, PageListening on_listening) {
  app::print_out("Launching the HTTP front end (" + mode_text + " pages)");

  if (!settings) {
    app::print_err("Failed to load configuration: " + settings.error().message);
    co_return std::nullopt;
  }
  auto endpoint = co_await resolve_listen_address(settings->server.http_domain);
  if (!endpoint) co_return std::nullopt;
  app::print_out("HTTP front end configured to listen on " + endpoint->address().to_string() + ":" +
                 std::to_string(endpoint->port()));

  HttpServer server(mode_text, *endpoint, {}, app::access_settings(*settings));
  if (auto prepared = server.prepare(); !prepared) co_return prepared;

  // The page's address names the host as configured ("localhost"), with the port listened on.
  std::function<void(const tcp::endpoint&)> listening;
  if (on_listening) {
    listening = [&on_listening, host = parse_listen_address(settings->server.http_domain)->host](const tcp::endpoint& at) {
      auto url = page_url(host, at.port());
      if (!url) url = page_url(at.address().to_string(), at.port());
      if (url) on_listening(*url);
    };
  }
  // The coroutine is made in a statement of its own (the compiler rule in docs/architecture.md).
  auto serving = server.run(std::move(listening));
  auto outcome = co_await (std::move(serving) || stop.recv());
  if (outcome.index() == 1) {
    app::print_out("Shutting down the HTTP front end...");
    server.close();
    co_return app::Result<void>{};
  }
  app::print_out("HTTP front end finished.");
  server.close();
  const auto& ended = std::get<0>(outcome);
  if (!ended) {
    app::print_err(ended.error().message);
    co_return std::nullopt;
  }
  co_return app::Result<void>{};
}

}  // namespace kestrion::frontend
