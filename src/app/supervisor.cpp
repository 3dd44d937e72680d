// Supervisor cycles: start both services, wait for the first of four events, restart or stop.
#include "app/supervisor.hpp"

#include "app/app_state.hpp"
#include "app/console.hpp"
#include "app/version.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

namespace kestrion::app {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using ConcurrentNotice = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Listens for Ctrl+C for the whole run. A press is passed on only while a cycle is running;
// presses during a restart pause are dropped, as they would be with no listener at all, yet
// the process is not killed by them. SIGTERM (a service manager, or on Windows the console
// window closing, logoff and shutdown) takes the same way, but is never dropped: one that comes
// during a pause is passed on when the next cycle runs, since nobody presses it twice.
class CtrlC {
 public:
  explicit CtrlC(asio::io_context& local) : signals_(local, SIGINT, SIGTERM), notice_(local, 1) {
    asio::co_spawn(local, listen(signals_, notice_, armed_, held_), asio::detached);
  }
  ~CtrlC() {
    boost::system::error_code ignored;
    signals_.cancel(ignored);
  }
  void arm(bool on) {
    *armed_ = on;
    if (!on) notice_.reset();
    if (on && *held_) {
      *held_ = false;
      notice_.try_send(boost::system::error_code{}, SIGTERM);
    }
  }
  // The signal received: SIGINT or SIGTERM.
  asio::awaitable<int> wait() { co_return co_await notice_.async_receive(asio::use_awaitable); }

 private:
  using SignalNotice = asio::experimental::channel<void(boost::system::error_code, int)>;

  static asio::awaitable<void> listen(asio::signal_set& signals, SignalNotice& notice, std::shared_ptr<bool> armed,
                                      std::shared_ptr<bool> held) {
    for (;;) {
      auto [ec, sig] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      if (*armed) {
        notice.try_send(boost::system::error_code{}, sig);
      } else if (sig == SIGTERM) {
        *held = true;
      }
    }
  }

  asio::signal_set signals_;
  SignalNotice notice_;
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> held_ = std::make_shared<bool>(false);
};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The backend of one cycle, in the local task set. "Backend task completed." only when
// run_backend returns; an abandoned (cancelled) run prints nothing.
asio::awaitable<void> backend_cycle(decltype(Services::backend) run, std::optional<std::string> path,
                                    asio::io_context& local, std::shared_ptr<const std::string> version,
                                    Result<Settings> settings, ModeSender mode, StopSender stop) {
  bool returned = false;
  try {
    co_await run(std::move(path), local, std::move(version), std::move(settings), std::move(mode), std::move(stop));
    returned = true;
  } catch (...) {
    // Cancelled by the supervisor, or stopped abnormally: either way the backend has ended.
  }
  auto state = co_await asio::this_coro::cancellation_state;
  if (returned && state.cancelled() == asio::cancellation_type::none) print_out("Backend task completed.");
}

// The front end of one cycle, on a strand of the worker threads.
asio::awaitable<void> frontend_cycle(decltype(Services::frontend) run, std::string mode_text,
                                     Result<Settings> settings, StopSubscription stop) {
  std::optional<Result<void>> outcome;
  try {
    outcome = co_await run(std::move(mode_text), std::move(settings), std::move(stop));
  } catch (...) {
    co_return;  // stopped abnormally: the supervisor just sees the task end
  }
  if (!outcome) co_return;
  if (outcome->ok()) {
    print_out("Frontend task completed.");
  } else {
    print_out("Frontend task encountered an error: " + outcome->error().message);
  }
}

std::string name_of(AppState s) { return std::string(state_name(s)); }

// Before the supervisor returns, whatever the reason, the services still running are told to stop
// and waited for: main releases the task sets next, and nothing of a service (the WebSocket accept
// loop holds a strand of the workers) may outlive the task set it runs on.
asio::awaitable<void> end_services(const StopSender& stop) {
  stop.send();
  co_await stop.unsubscribed();
}

}  // namespace

asio::awaitable<int> run_supervisor(asio::io_context& local, asio::io_context& workers, Services services,
                                     SupervisorOptions options) {
  auto version = std::make_shared<const std::string>(kVersion);
  const AppState first = options.credentials_path ? AppState::Public : AppState::Admin;
  auto [mode_tx, mode_rx] = make_mode_channel(first);
  StopSender stop;
  { auto dropped_at_once = stop.subscribe(); }
  CtrlC ctrl_c(local);

  for (;;) {
    const AppState cycle_mode = mode_rx.current();
    if (cycle_mode == AppState::Shutdown) {
      co_await end_services(stop);
      print_out("Shutting down system.");
      co_return 0;
    }
    std::string text(*mode_text(cycle_mode));
    print_out("Server state: " + text);
    // Read once for the cycle: a settings file edited meanwhile counts from the next cycle on.
    const Result<Settings> settings = load_config();

    auto frontend_done = std::make_shared<ConcurrentNotice>(local, 1);
    // On a strand: the front end waits for its server or the stop signal with `||`, whose two
    // sides must never run at once (one cancels the other).
    asio::co_spawn(asio::make_strand(workers), frontend_cycle(services.frontend, text, settings, stop.subscribe()),
                   [frontend_done](std::exception_ptr) { frontend_done->try_send(boost::system::error_code{}); });

    ctrl_c.arm(true);
    auto event = co_await (backend_cycle(services.backend, options.credentials_path, local, version, settings, mode_tx,
                                         stop) ||
                           frontend_done->async_receive(asio::use_awaitable) || ctrl_c.wait() ||
                           mode_rx.changed());
    ctrl_c.arm(false);

    switch (event.index()) {
      case 0:
        print_out("Backend task exited.");
        break;
      case 1:
        print_out("Frontend task exited.");
        break;
      case 2:
        print_out(std::get<2>(event) == SIGTERM ? "Received a stop request, shutting down..."
                                                 : "Received Ctrl+C, shutting down...");
        stop.send();
        mode_tx.send(AppState::Shutdown);
        break;
      default: {
        print_out("Transitioning to new state: " + name_of(mode_rx.current()));
        stop.send();
        co_await pause(options.restart_pause);
        continue;
      }
    }

    const AppState now = mode_rx.current();
    // Neither service ends while it is wanted: the station can no longer serve.
    if (now == cycle_mode) {
      co_await end_services(stop);
      co_return 1;
    }
    print_out("Restarting tasks due to state change: " + name_of(now));
    // The old cycle's services may still run: tell them to stop, and take this change as seen
    // so the next cycle is not stopped at once by it.
    stop.send();
    mode_rx.mark_seen();
    co_await pause(options.restart_pause);
  }
}

}  // namespace kestrion::app
