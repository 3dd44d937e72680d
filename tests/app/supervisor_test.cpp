// The supervisor's cycles with small in-process stand-in services.
#include "app/supervisor.hpp"

#include "app/runtime.hpp"
#include "support/environment.hpp"
#include "support/output_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using kestrion::app::AppState;
using kestrion::app::ModeSender;
using kestrion::app::Result;
using kestrion::app::StopRecv;
using kestrion::app::StopSender;
using kestrion::app::StopSubscription;
// What the supervisor read for a cycle and hands to both services.
using CycleSettings = Result<kestrion::app::Settings>;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Waits until `happened` holds, looking each millisecond; false when `limit` passes first.
template <class Condition>
asio::awaitable<bool> until(Condition& happened, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!happened()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await sleep_for(1ms);
  }
  co_return true;
}

// The same for a plain thread.
template <class Condition>
bool wait_until(Condition happened, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!happened()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// How a supervisor run ended: its console lines and the exit status it chose.
struct Supervised {
  std::vector<std::string> lines;
  int status = -1;
};

// Runs the supervisor to its end with the given services.
Supervised supervise(kestrion::app::Services services, std::optional<std::string> credentials,
                     std::function<void()> while_running = {}) {
  // The local context outlives the runtime: a front end still running on the workers holds a
  // notice that lives in the local context.
  asio::io_context local(1);
  kestrion::app::Runtime runtime(2, 2);
  kestrion::app::SupervisorOptions options{credentials, 50ms};
  kestrion::test::capture_stdout();
  auto done = asio::co_spawn(local, kestrion::app::run_supervisor(local, runtime.workers(), services, options),
                             asio::use_future);
  std::thread side;
  if (while_running) side = std::thread(while_running);
  local.run_for(20s);
  if (side.joinable()) side.join();
  auto out = kestrion::test::captured_stdout();
  EXPECT_EQ(done.wait_for(0s), std::future_status::ready) << out;
  Supervised run{lines_of(out)};
  if (done.wait_for(0s) == std::future_status::ready) run.status = done.get();
  return run;
}

// A front end that serves until the stop signal and reports success.
asio::awaitable<std::optional<Result<void>>> frontend_until_stop(std::string, CycleSettings, StopSubscription stop) {
  co_await stop.recv();
  co_return Result<void>{};
}

TEST(Supervisor, ModeChangeRestartsBothServicesInTheNewMode) {
  std::atomic<int> backend_runs{0};
  std::atomic<int> frontends_started{0};
  std::atomic<int> frontends_stopped{0};
  kestrion::app::Services services;
  services.backend = [&](std::optional<std::string> path, asio::io_context&, std::shared_ptr<const std::string> version,
                         CycleSettings, ModeSender mode, StopSender) -> asio::awaitable<void> {
    EXPECT_EQ(*version, "1.0.0");
    EXPECT_FALSE(path);  // resolved once at start-up, never again
    int run = ++backend_runs;
    // The mode changes once this cycle's front end runs, so that it is there to be stopped.
    auto frontend_running = [&] { return frontends_started >= run; };
    bool frontend_ran = co_await until(frontend_running, 10s);
    EXPECT_TRUE(frontend_ran);
    if (run == 1) {
      mode.send(AppState::Public);  // as a successful create_credentials does
      co_await sleep_for(10s);
    }
    // The second run ends by itself: the program ends.
  };
  services.frontend = [&](std::string /*mode*/, CycleSettings,
                          StopSubscription stop) -> asio::awaitable<std::optional<Result<void>>> {
    ++frontends_started;
    // A closed channel (the sender gone) would not count.
    if (co_await stop.recv() == StopRecv::signal) ++frontends_stopped;
    co_return Result<void>{};
  };

  auto [lines, status] = supervise(services, std::nullopt);
  lines.resize(std::min<std::size_t>(lines.size(), 6));  // the last front end may finish afterwards
  std::vector<std::string> expected{"Server state: admin",     "Transitioning to new state: Public",
                                    "Frontend task completed.", "Server state: public",
                                    "Backend task completed.",  "Backend task exited."};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(backend_runs, 2);
  // Each cycle's front end saw the stop signal: the first at the mode change, the second before
  // the program ended.
  EXPECT_EQ(frontends_stopped, 2);
  EXPECT_EQ(status, 1) << "the program ended because its backend did";
}

TEST(Supervisor, BothServicesOfACycleGetTheSettingsReadForIt) {
  // The address the front end is configured for, changed while the first cycle runs: the first
  // cycle's services keep what was read for them, the next cycle's both get the new value.
  const std::string variable = "APP_server.http_domain";
  kestrion::test::set_env(variable, "127.0.0.1:18001");
  std::mutex lock;
  std::vector<std::string> seen;  // "backend 1 127.0.0.1:18001", ...
  auto note = [&](const std::string& who, int cycle, const CycleSettings& settings) {
    std::lock_guard hold(lock);
    seen.push_back(who + " " + std::to_string(cycle) + " " + (settings ? settings->server.http_domain : "failed"));
  };
  std::atomic<int> backend_runs{0};
  std::atomic<int> frontend_runs{0};
  kestrion::app::Services services;
  services.backend = [&](std::optional<std::string>, asio::io_context&, std::shared_ptr<const std::string>,
                         CycleSettings settings, ModeSender mode, StopSender) -> asio::awaitable<void> {
    int run = ++backend_runs;
    note("backend", run, settings);
    auto frontend_running = [&] { return frontend_runs >= run; };
    bool frontend_ran = co_await until(frontend_running, 10s);
    EXPECT_TRUE(frontend_ran);
    if (run == 1) {
      kestrion::test::set_env(variable, "127.0.0.1:18002");
      mode.send(AppState::Public);
      co_await sleep_for(10s);
    }
  };
  services.frontend = [&](std::string, CycleSettings settings,
                          StopSubscription stop) -> asio::awaitable<std::optional<Result<void>>> {
    note("frontend", frontend_runs + 1, settings);
    ++frontend_runs;
    co_await stop.recv();
    co_return Result<void>{};
  };
  auto run = supervise(services, std::nullopt);
  kestrion::test::unset_env(variable);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected{"backend 1 127.0.0.1:18001", "backend 2 127.0.0.1:18002",
                                    "frontend 1 127.0.0.1:18001", "frontend 2 127.0.0.1:18002"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(run.status, 1);
}

TEST(Supervisor, SendingTheSameModeStillRestarts) {
  std::atomic<int> runs{0};
  kestrion::app::Services services;
  services.backend = [&](std::optional<std::string>, asio::io_context&, std::shared_ptr<const std::string>,
                         CycleSettings, ModeSender mode, StopSender) -> asio::awaitable<void> {
    if (++runs == 1) {
      mode.send(AppState::Public);
      co_await sleep_for(10s);
    }
  };
  services.frontend = frontend_until_stop;
  auto [lines, status] = supervise(services, std::string("/somewhere/credentials.json"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Server state: public");
  EXPECT_EQ(lines[1], "Transitioning to new state: Public");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Server state: public"), 2);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(status, 1);
}

TEST(Supervisor, FrontendFailureEndsTheProgramAndAbandonsTheBackend) {
  kestrion::app::Services services;
  services.backend = [](std::optional<std::string>, asio::io_context&, std::shared_ptr<const std::string>,
                        CycleSettings, ModeSender, StopSender stop) -> asio::awaitable<void> {
    auto sub = stop.subscribe();
    co_await sub.recv();
  };
  services.frontend = [](std::string, CycleSettings, StopSubscription) -> asio::awaitable<std::optional<Result<void>>> {
    co_return Result<void>{kestrion::app::Error{"address in use"}};
  };
  auto [lines, status] = supervise(services, std::nullopt);
  std::vector<std::string> expected{"Server state: admin", "Frontend task encountered an error: address in use",
                                    "Frontend task exited."};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(status, 1);
}

TEST(Supervisor, FrontendThatReportedItsOwnFailurePrintsNoCompletionLine) {
  kestrion::app::Services services;
  services.backend = [](std::optional<std::string>, asio::io_context&, std::shared_ptr<const std::string>,
                        CycleSettings, ModeSender, StopSender stop) -> asio::awaitable<void> {
    auto sub = stop.subscribe();
    co_await sub.recv();
  };
  services.frontend = [](std::string, CycleSettings, StopSubscription) -> asio::awaitable<std::optional<Result<void>>> {
    co_return std::nullopt;
  };
  auto [lines, status] = supervise(services, std::nullopt);
  std::vector<std::string> expected{"Server state: admin", "Frontend task exited."};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(status, 1);
}

TEST(Supervisor, CtrlCShutsDownWithTheDocumentedLines) {
  kestrion::app::Services services;
  std::atomic<bool> started{false};
  std::atomic<bool> frontend_started{false};
  services.backend = [&](std::optional<std::string>, asio::io_context&, std::shared_ptr<const std::string>,
                         CycleSettings, ModeSender, StopSender stop) -> asio::awaitable<void> {
    auto sub = stop.subscribe();
    started = true;
    co_await sub.recv();
  };
  services.frontend = [&](std::string, CycleSettings,
                          StopSubscription stop) -> asio::awaitable<std::optional<Result<void>>> {
    frontend_started = true;
    co_await stop.recv();
    co_return Result<void>{};
  };
  auto [lines, status] = supervise(services, std::nullopt, [&] {
    // Ctrl+C once both services of the cycle run.
    EXPECT_TRUE(wait_until([&] { return started && frontend_started; }, 30s));
    std::raise(SIGINT);  // reaches the SIGINT handler on POSIX and Windows alike
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Server state: admin");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Received Ctrl+C, shutting down..."), 1);
  auto ctrl_c = std::find(lines.begin(), lines.end(), "Received Ctrl+C, shutting down...");
  auto restart = std::find(lines.begin(), lines.end(), "Restarting tasks due to state change: Shutdown");
  ASSERT_NE(restart, lines.end());
  EXPECT_LT(ctrl_c, restart);
  EXPECT_EQ(lines.back(), "Shutting down system.");
  // No new cycle started after Ctrl+C.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Server state: admin"), 1);
  EXPECT_EQ(status, 0);
}

}  // namespace
