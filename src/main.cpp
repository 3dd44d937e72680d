// Kestrion entry point: build the runtime, run the supervisor on this thread, exit with its status
// (0 after Ctrl+C, 1 when a service failed).
#include "app/console.hpp"
#include "app/file_locations.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/supervisor.hpp"
#include "backend/backend.hpp"
#include "frontend/frontend.hpp"
#include "platform/platform.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>

int main() {
  using namespace kestrion;
  platform::init_console();

  std::unique_ptr<app::Runtime> runtime;
  try {
    runtime = std::make_unique<app::Runtime>();
  } catch (const std::exception& e) {
    app::print_err(std::string("Failed building the Runtime: ") + e.what());
    return 1;
  }

  app::init_logging();
  // The store settings are read once and stay fixed; a broken settings file is reported by the
  // front end, which then ends the program.
  if (auto settings = app::load_config()) app::init_store_settings(settings->store);

  boost::asio::io_context local_tasks(1);
  app::SupervisorOptions options;
  if (auto path = app::get_credentials_file()) options.credentials_path = path->string();

  app::Services services{backend::run_backend, frontend::run_frontend};
  int status = 1;  // also when the supervisor itself fails
  boost::asio::co_spawn(local_tasks, app::run_supervisor(local_tasks, runtime->workers(), services, options),
                        [&](std::exception_ptr error, int supervisor_status) {
                          if (error) {
                            try {
                              std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                              app::print_err(std::string("supervisor failed: ") + e.what());
                            }
                          } else {
                            status = supervisor_status;
                          }
                          // Release the local task set, cancelling what is still in it.
                          local_tasks.stop();
                        });
  local_tasks.run();
  // The workers go first: a front end still running there holds a notice that lives in the
  // local task set.
  runtime.reset();
  return status;
}
