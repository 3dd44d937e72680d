// Store session and login: CSRF token, login probe, login, initialize_session.
#pragma once

#include "backend/models.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kestrion::store {

// Builds a client with its own cookie jar, reads the credentials, logs in and returns the
// logged-in session. Every failure ends the process with status 1 after its message.
boost::asio::awaitable<backend::Session> initialize_session(std::string credentials_path);

}  // namespace kestrion::store
