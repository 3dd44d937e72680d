// Placeholder backend: waits for the stop signal. The WebSocket backend replaces this file.
#include "backend/backend.hpp"

#include "app/logging.hpp"

namespace kestrion::backend {

boost::asio::awaitable<void> run_backend(std::optional<std::string>, boost::asio::io_context&,
                                         std::shared_ptr<const std::string> version, app::ModeSender,
                                         app::StopSender stop) {
  auto log = app::logger(app::kLogBackend);
  log->info("Starting backend service with version {}", *version);
  auto subscription = stop.subscribe();
  co_await subscription.recv();
  log->info("Received shutdown signal, terminating backend service.");
}

}  // namespace kestrion::backend
