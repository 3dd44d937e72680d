// run_frontend: the local HTTP front end of one supervisor cycle.
#pragma once

#include "app/errors.hpp"
#include "app/settings.hpp"
#include "app/stop_signal.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace kestrion::frontend {

// Called with the page's address ("http://localhost:8000") once the front end listens.
using PageListening = std::function<void(const std::string& page_url)>;

// Serves the embedded pages of `mode_text` at the address `settings` name until the stop signal
// (settings that could not be read are reported and end the run). Returns success, an error
// (the server could not be prepared), or nothing when it ended after reporting a failure itself
// (settings, name resolution, bind): the supervisor then prints no completion line.
boost::asio::awaitable<std::optional<app::Result<void>>> run_frontend(std::string mode_text,
                                                                      app::Result<app::Settings> settings,
                                                                      app::StopSubscription stop,
                                                                      PageListening on_listening = {});

}  // namespace kestrion::frontend
