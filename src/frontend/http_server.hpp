// The HTTP server of one front end: the listener and one coroutine per connection.
#pragma once

#include "app/connection_access.hpp"
#include "app/errors.hpp"
#include "frontend/routes.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion::frontend {

namespace detail {
struct ServerShared;
}

// Serves the routes of `route` for one page set. Connections keep alive and run on the
// executor of the coroutine that calls run(), each on its own strand.
class HttpServer {
 public:
  // `say` receives the console lines of the routes (the console when not given); `access` says
  // whose connections and which Host names are served (app/connection_access.hpp).
  HttpServer(std::string mode_text, boost::asio::ip::tcp::endpoint endpoint, NoticeSink say = {},
             app::AccessSettings access = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Checks what can be checked before listening: the page set must be one of the embedded ones.
  app::Result<void> prepare() const;

  // Binds, listens, reports the bound address to `on_listening`, then accepts until cancelled
  // (success) or until the listener fails (its error, e.g. the address is in use).
  boost::asio::awaitable<app::Result<void>> run(
      std::function<void(const boost::asio::ip::tcp::endpoint&)> on_listening = {});

  // Stops accepting and closes every open connection (requests in progress are dropped, so
  // that no browser keeps talking to a server of an earlier mode). Call once run() is done.
  void close();

 private:
  std::shared_ptr<detail::ServerShared> shared_;
  boost::asio::ip::tcp::endpoint endpoint_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace kestrion::frontend
