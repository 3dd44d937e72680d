// Kestrion entry point: build the runtime, run the supervisor on this thread, exit with its status
// (0 after Ctrl+C or a stop request, and when a station already runs; 1 when a service failed).
#include "app/browser.hpp"
#include "app/console.hpp"
#include "app/decimal.hpp"
#include "app/failure_text.hpp"
#include "app/file_locations.hpp"
#include "app/logging.hpp"
#include "app/private_files.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/supervisor.hpp"
#include "backend/backend.hpp"
#include "frontend/frontend.hpp"
#include "frontend/running_station.hpp"
#include "journal/journal.hpp"
#include "platform/platform.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

int main() {
  using namespace kestrion;
  platform::init_console();

  std::unique_ptr<app::Runtime> runtime;
  try {
    runtime = std::make_unique<app::Runtime>();
  } catch (const std::exception& e) {
    app::print_err(std::string("Failed building the Runtime: ") + e.what());
    app::hold_window_on_failure(1);
    return 1;
  }

  app::init_logging();
  // The store settings are read once and stay fixed; a broken settings file is reported by the
  // front end, which then ends the program.
  auto settings = app::load_config();
  if (settings) app::init_store_settings(settings->store);
  const bool open_browser = settings && settings->station.open_browser;

  // ---- desktop behaviour: a second start, the browser, the console window ----
  // Closing the console window (or logoff, shutdown) stops the station as Ctrl+C does.
  platform::forward_console_close_as_sigterm();
  // Started again while a station serves (a second double click): show that one instead of
  // failing on its ports. Asked before any service binds.
  if (settings) {
    if (auto running = frontend::running_station_page(settings->server.http_domain)) {
      app::print_out("Kestrion is already running at " + *running + (open_browser ? "; opening it in the browser." : "."));
      if (open_browser) app::open_in_browser(*running);
      return 0;
    }
  }
  // The browser opens once, when the first front end listens (not again after a mode change).
  auto page_opened = std::make_shared<std::atomic<bool>>(false);
  // The opener's thread is joined before main returns: it logs, and the loggers end with main.
  struct Opener {
    std::mutex lock;
    std::thread thread;
  };
  auto opener = std::make_shared<Opener>();
  frontend::PageListening on_page_listening = [open_browser, page_opened, opener](const std::string& url) {
    if (!open_browser || page_opened->exchange(true)) return;
    // The opener may take a moment to start: not on a thread that serves.
    std::lock_guard hold(opener->lock);
    opener->thread = std::thread([url] { app::open_in_browser(url); });
  };
  // ---- end of desktop behaviour ----

  // The scan journal opens on its own thread; scanning never waits for it. Opened only after the
  // second-start check: a running station's journal is not this process's to tidy up.
  std::shared_ptr<journal::Journal> scan_journal;
  const app::JournalConfig journal_config = settings ? settings->journal : app::JournalConfig{};
  // The order history and the store account are the buyer's: a copy put in place by hand, or
  // left by an older station, may be open to every user of the computer.
  app::make_station_files_private(app::journal_file(journal_config.path), app::get_credentials_file());
  if (auto path = app::journal_file(journal_config.path)) {
    scan_journal = std::make_shared<journal::Journal>(journal::JournalOptions{*path, journal_config.keep_days});
    journal::install_station_journal(scan_journal);
  }

  boost::asio::io_context local_tasks(1);
  app::SupervisorOptions options;
  if (auto path = app::get_credentials_file()) options.credentials_path = path->string();
  // Tests lengthen the pause between two service cycles to land a signal in it for certain.
  if (auto pause = platform::environment_variable(app::kRestartPauseVariable)) {
    if (auto ms = app::parse_u32(*pause)) options.restart_pause = std::chrono::milliseconds(*ms);
  }

  app::Services services{
      backend::run_backend,
      [on_page_listening](std::string mode, app::Result<app::Settings> cycle_settings, app::StopSubscription stop) {
        return frontend::run_frontend(std::move(mode), std::move(cycle_settings), std::move(stop), on_page_listening);
      }};
  int status = 1;  // also when the supervisor itself fails
  boost::asio::co_spawn(local_tasks, app::run_supervisor(local_tasks, runtime->workers(), services, options),
                        [&](std::exception_ptr error, int supervisor_status) {
                          if (error) {
                            app::print_err("supervisor failed: " + app::failure_text(error).value_or("cancelled"));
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
  {
    std::lock_guard hold(opener->lock);
    if (opener->thread.joinable()) opener->thread.join();
  }
  scan_journal.reset();
  app::hold_window_on_failure(status);
  return status;
}
