// The supervisor: runs the front end and the backend side by side in cycles, restarts them when
// the mode changes, and ends the program on Ctrl+C or when a service ends on its own.
#pragma once

#include "app/errors.hpp"
#include "app/mode_channel.hpp"
#include "app/settings.hpp"
#include "app/stop_signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion::app {

// The two services, injected so that tests can run the supervisor with stand-ins. Both are
// handed the settings the supervisor read for their cycle (or why they could not be read).
struct Services {
  // run_backend: credentials path, local task set, version text, settings, mode sender, stop sender.
  std::function<boost::asio::awaitable<void>(std::optional<std::string>, boost::asio::io_context&,
                                             std::shared_ptr<const std::string>, Result<Settings>, ModeSender,
                                             StopSender)>
      backend;
  // run_frontend: mode text, settings and a stop subscription; nothing = ended after reporting a
  // failure.
  std::function<boost::asio::awaitable<std::optional<Result<void>>>(std::string, Result<Settings>, StopSubscription)>
      frontend;
};

// The pause between two service cycles in milliseconds, when set (tests land a signal in it).
inline constexpr const char* kRestartPauseVariable = "KESTRION_RESTART_PAUSE_MS";

struct SupervisorOptions {
  std::optional<std::string> credentials_path;
  std::chrono::milliseconds restart_pause{500};  // main takes another from kRestartPauseVariable
};

// Runs on the entry thread's io_context (`local`, the local task set); front ends run on
// `workers`. Returns when the program should end, with the process's exit status: 0 after
// Ctrl+C, 1 when a service ended on its own (it failed, or stopped serving for another reason).
// Before it returns, the services still running have been told to stop and have ended.
boost::asio::awaitable<int> run_supervisor(boost::asio::io_context& local, boost::asio::io_context& workers,
                                            Services services, SupervisorOptions options);

}  // namespace kestrion::app
