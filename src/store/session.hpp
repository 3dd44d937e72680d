// Store session and login: the Session record, CSRF token, login probe, login, initialize_session.
#pragma once

#include "app/credentials.hpp"
#include "app/errors.hpp"
#include "store/http_client.hpp"
#include "store/login_failure.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <variant>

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

// Reads the CSRFToken input's value from the page. The error is a transport failure, or a page
// without a token ("CSRF token not found in the HTML.", also printed on the error stream): a store
// in maintenance answers with such pages, so it is a store that cannot be worked with for now.
boost::asio::awaitable<app::Result<std::string>> fetch_csrf_token(std::shared_ptr<HttpClient> client,
                                                                  std::string page_url);

// Asks the store's probe page whether this client's cookies belong to a logged-in visitor.
boost::asio::awaitable<app::Result<bool>> is_logged_in(std::shared_ptr<HttpClient> client);

struct LoginOutcome {
  bool logged_in = false;
  std::string token;  // the final token after a login, else the pre-login token
  std::string refusal;  // a refused login: the store's alert text, or a sentence of ours
};

// Posts the store's login form and, when it is accepted, reads the token twice from the token
// page. A refused login is not an error.
boost::asio::awaitable<app::Result<LoginOutcome>> login(std::shared_ptr<HttpClient> client, std::string username,
                                                        std::string password);

// A logged-in session, or why there is none.
using SessionStart = std::variant<Session, LoginFailure>;

// Builds a client with its own cookie jar, prints the banner (unless `banner` is false: a
// retry), logs in and returns the logged-in session. A refused login prints "Login failed.";
// every other failure prints its message on the error stream. Nothing here ends the process.
boost::asio::awaitable<SessionStart> initialize_session(app::Credentials credentials, bool banner = true);
// The same with the credentials read from the file (a file that cannot be read ends the process,
// as at start-up).
boost::asio::awaitable<SessionStart> initialize_session(std::string credentials_path);

// The JSESSIONID and ROUTEID to send in a Cookie header of our own: those the session's
// cookie jar holds for the store now (after a re-login the store has issued new ones), each
// falling back to the session's own text when the jar has none.
struct SessionCookies {
  std::string jsessionid;
  std::string routeid;
};
SessionCookies current_session_cookies(const Session& session);

}  // namespace kestrion::store
