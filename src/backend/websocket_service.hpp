// websocket_service: accepts WebSocket connections on 127.0.0.1:3030 until the stop signal.
#pragma once

#include "app/mode_channel.hpp"
#include "app/settings.hpp"
#include "app/stop_signal.hpp"
#include "backend/store_link.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion::backend {

inline constexpr const char* kWebSocketAddress = "127.0.0.1";
inline constexpr std::uint16_t kWebSocketPort = 3030;

// Where to listen, and the run's settings (the front end's address for the origin check, what
// the scanner sends). The station always listens at the defaults; tests listen on port 0 and
// learn the chosen port through on_listening.
struct ServiceOptions {
  std::string address = kWebSocketAddress;
  std::uint16_t port = kWebSocketPort;
  std::function<void(std::uint16_t)> on_listening;
  app::Settings settings;
};

// The service task: logs its start, finds the credentials file once (in Public mode a file made
// after start-up gives `link` its account when it has none), keeps the link logging in while the
// store cannot be reached, listens (waiting for the address while a previous service still holds
// it), and serves one coroutine per connection on the worker threads. Ends when `stop` yields
// ("Shutting down WebSocket service...") and stops the link's retries; open connections go on
// with the link they were given.
boost::asio::awaitable<void> websocket_service(std::shared_ptr<StoreLink> link, app::ModeSender mode,
                                               app::StopSubscription stop, ServiceOptions options = {});

}  // namespace kestrion::backend
