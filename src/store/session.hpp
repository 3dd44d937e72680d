// Store session and login: the Session record, CSRF token, login probe, login, initialize_session.
#pragma once

#include "app/errors.hpp"
#include "store/http_client.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace kestrion::store {

// One connection to the supplier's web store. Copies share the client and its cookie jar.
struct Session {
  std::string csrf_token;
  std::string jsessionid;
  std::string routeid;
  std::shared_ptr<HttpClient> client;

  // A session that never logged in: placeholder texts and a client without a cookie jar.
  static Session new_limited();
};

// Reads the CSRFToken input's value from the page. A page without one ends the process with
// status 1 ("CSRF token not found in the HTML."). The error is a transport failure.
boost::asio::awaitable<app::Result<std::string>> fetch_csrf_token(std::shared_ptr<HttpClient> client,
                                                                  std::string page_url);

// Asks the store's probe page whether this client's cookies belong to a logged-in visitor.
boost::asio::awaitable<app::Result<bool>> is_logged_in(std::shared_ptr<HttpClient> client);

struct LoginOutcome {
  bool logged_in = false;
  std::string token;  // the final token after a login, else the pre-login token
};

// Posts the store's login form and, when it is accepted, reads the token twice from the token
// page. A refused login is not an error.
boost::asio::awaitable<app::Result<LoginOutcome>> login(std::shared_ptr<HttpClient> client, std::string username,
                                                        std::string password);

// Builds a client with its own cookie jar, reads the credentials, logs in and returns the
// logged-in session. Every failure ends the process with status 1 after its message.
boost::asio::awaitable<Session> initialize_session(std::string credentials_path);

// The JSESSIONID and ROUTEID to send in a Cookie header of our own: those the session's
// cookie jar holds for the store now (after a re-login the store has issued new ones), each
// falling back to the session's own text when the jar has none.
struct SessionCookies {
  std::string jsessionid;
  std::string routeid;
};
SessionCookies current_session_cookies(const Session& session);

}  // namespace kestrion::store
