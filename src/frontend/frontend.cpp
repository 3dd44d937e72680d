// Placeholder front end: waits for the stop signal. The HTTP front end replaces this file.
#include "frontend/frontend.hpp"

#include "app/console.hpp"

namespace kestrion::frontend {

boost::asio::awaitable<std::optional<app::Result<void>>> run_frontend(std::string, app::StopSubscription stop) {
  co_await stop.recv();
  co_return app::Result<void>{};
}

}  // namespace kestrion::frontend
