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
#include "journal/journal.hpp"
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
  app::JournalConfig journal_config;
  if (auto settings = app::load_config()) {
    app::init_store_settings(settings->store);
    journal_config = settings->journal;
  }
  // The scan journal opens on its own thread; scanning never waits for it.
  std::shared_ptr<journal::Journal> scan_journal;
  if (auto path = app::journal_file(journal_config.path)) {
    scan_journal = std::make_shared<journal::Journal>(journal::JournalOptions{*path, journal_config.keep_days});
    journal::install_station_journal(scan_journal);
  }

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
  // What was submitted to the journal is written before the workers its answers go to end.
  journal::install_station_journal(nullptr);
  if (scan_journal) scan_journal->flush_and_wait();
  // The workers go first: a front end still running there holds a notice that lives in the
  // local task set.
  runtime.reset();
  scan_journal.reset();
  return status;
}
