// run_backend: one backend run per supervisor cycle.
#pragma once

#include "app/mode_channel.hpp"
#include "app/settings.hpp"
#include "app/stop_signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kestrion::backend {

// Logs in once when given a credentials path (else limited mode), adds the WebSocket service to
// the local task set with this cycle's settings (the defaults when they could not be read: the
// front end reports that), then waits for the stop signal. Cancelling the wait abandons the run.
boost::asio::awaitable<void> run_backend(std::optional<std::string> credentials_path,
                                         boost::asio::io_context& local_tasks,
                                         std::shared_ptr<const std::string> version,
                                         app::Result<app::Settings> settings, app::ModeSender mode,
                                         app::StopSender stop);

}  // namespace kestrion::backend
