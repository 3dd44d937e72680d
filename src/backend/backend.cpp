// run_backend: the credentials check, the run's store link and its first login (or limited
// mode), the WebSocket service in the local task set, and the wait for the stop signal.
#include "backend/backend.hpp"

#include "app/console.hpp"
#include "app/credentials_file.hpp"
#include "app/failure_text.hpp"
#include "app/file_locations.hpp"
#include "app/logging.hpp"
#include "backend/store_link.hpp"
#include "backend/websocket_service.hpp"
#include "platform/platform.hpp"

#include <boost/asio/co_spawn.hpp>

#include <filesystem>

namespace kestrion::backend {
namespace {

void report_service_end(std::exception_ptr error) {
  if (auto what = app::failure_text(error)) app::logger(app::kLogBackend)->error("WebSocket service failed: {}", *what);
}

}  // namespace

boost::asio::awaitable<void> run_backend(std::optional<std::string> credentials_path,
                                         boost::asio::io_context& local_tasks,
                                         std::shared_ptr<const std::string> version,
                                         app::Result<app::Settings> settings, app::ModeSender mode,
                                         app::StopSender stop) {
  auto log = app::logger(app::kLogBackend);
  log->info("Starting backend service with version {}", *version);

  auto link = std::make_shared<StoreLink>(local_tasks.get_executor(), version);
  // After a refused account the station is back in Admin mode to have it entered again: the
  // store is not worked with until then.
  if (credentials_path && mode.current() != app::AppState::Admin) {
    // An account entered again on the administrator page is saved beside the executable, where
    // the station looks first; elsewhere the path is the one found at start.
    if (auto found = app::get_credentials_file()) {
      if (auto text = platform::path_to_utf8(*found)) credentials_path = std::move(*text);
    }
    const auto path = platform::path_from_utf8(*credentials_path);
    std::error_code ec;
    // is_regular_file follows links to their target.
    if (!std::filesystem::is_regular_file(path, ec)) {
      app::exit_fatal("CREDENTIALS_FILE is not set to a valid file: " + *credentials_path);
    }
    link->set_account(app::load_credentials(path));
    // The first login before the service starts, so that the first page finds the store ready;
    // a store that does not answer leaves the link connecting and the service starts anyway.
    auto login = link->log_in();
    co_await std::move(login);
  } else if (credentials_path) {
    log->info("The store account is to be entered again. Backend will run in limited mode.");
  } else {
    log->info("No credentials file found. Backend will run in limited mode.");
  }

  auto service_stop = stop.subscribe();
  ServiceOptions options;
  if (settings) options.settings = std::move(*settings);
  boost::asio::co_spawn(local_tasks, websocket_service(link, mode, std::move(service_stop), std::move(options)),
                        report_service_end);

  auto own = stop.subscribe();
  co_await own.recv();
  log->info("Received shutdown signal, terminating backend service.");
}

}  // namespace kestrion::backend
