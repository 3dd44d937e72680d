// run_backend: the credentials check, one shared store login (or limited mode), the WebSocket
// service in the local task set, and the wait for the stop signal.
#include "backend/backend.hpp"

#include "app/console.hpp"
#include "app/credentials_file.hpp"
#include "app/logging.hpp"
#include "backend/websocket_service.hpp"
#include "platform/platform.hpp"
#include "store/session.hpp"

#include <boost/asio/co_spawn.hpp>

#include <filesystem>

namespace kestrion::backend {
namespace {

void report_service_end(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) {
      app::logger(app::kLogBackend)->error("WebSocket service failed: {}", e.what());
    }
  } catch (const std::exception& e) {
    app::logger(app::kLogBackend)->error("WebSocket service failed: {}", e.what());
  }
}

}  // namespace

boost::asio::awaitable<void> run_backend(std::optional<std::string> credentials_path,
                                         boost::asio::io_context& local_tasks,
                                         std::shared_ptr<const std::string> version, app::ModeSender mode,
                                         app::StopSender stop) {
  auto log = app::logger(app::kLogBackend);
  log->info("Starting backend service with version {}", *version);

  std::shared_ptr<const store::Session> session;
  std::optional<app::Credentials> credentials;
  if (credentials_path) {
    const auto path = platform::path_from_utf8(*credentials_path);
    std::error_code ec;
    // is_regular_file follows links to their target.
    if (!std::filesystem::is_regular_file(path, ec)) {
      app::exit_fatal("CREDENTIALS_FILE is not set to a valid file: " + *credentials_path);
    }
    credentials = app::load_credentials(path);
    auto login = store::initialize_session(*credentials_path);
    store::Session logged_in = co_await std::move(login);
    session = std::make_shared<const store::Session>(std::move(logged_in));
  } else {
    log->info("No credentials file found. Backend will run in limited mode.");
  }

  auto service_stop = stop.subscribe();
  boost::asio::co_spawn(local_tasks, websocket_service(session, credentials, mode, std::move(service_stop)),
                        report_service_end);

  auto own = stop.subscribe();
  co_await own.recv();
  log->info("Received shutdown signal, terminating backend service.");
}

}  // namespace kestrion::backend
