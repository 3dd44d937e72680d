// Store session and login: CSRF token, login probe, login, initialize_session, limited sessions.
#include "store/session.hpp"

#include "app/console.hpp"
#include "app/credentials_file.hpp"
#include "app/settings.hpp"
#include "store/cookies.hpp"
#include "store/form_encoding.hpp"
#include "store/store_pages.hpp"
#include "store/store_site.hpp"
#include "store/text_rules.hpp"
#include "store/transfer_errors.hpp"

namespace kestrion::store {

namespace {
// The transport's part of this run's store settings.
ClientOptions client_options(bool cookie_jar) {
  // The cookie jar is the only choice left to callers: on for a login, off for a limited session.
  // The other options come from the settings.
  const app::StoreConfig& store = app::store_settings();
  return {.cookie_jar = cookie_jar, .ca_file = store.ca_file, .stall_seconds = store.stall_seconds};
}
}  // namespace

Session Session::new_limited() {
  // Without a jar, current_session_cookies returns the two fixed cookie strings below unchanged. A
  // client that cannot be built ends the program here, whereas initialize_session reports it as a
  // LoginFailure.
  auto client = make_http_client(client_options(false));
  if (!client) app::exit_fatal("Failed to build client: " + client.error().message);
  return Session{"limited_csrf_token", "limited_jsessionid", "limited_routeid", std::move(*client)};
}

using boost::asio::awaitable;

namespace {
// initialize_session compares error messages with this text to know that the line was already
// printed, so fetch_csrf_token must return it unaltered.
constexpr std::string_view kNoTokenText = "CSRF token not found in the HTML.";
constexpr std::string_view kNoAlertText = "the store did not accept the user name and password";
}  // namespace

// A missing token is printed here as well as returned; a failed transfer is only returned, and
// initialize_session prints it.
awaitable<app::Result<std::string>> fetch_csrf_token(std::shared_ptr<HttpClient> client, std::string page_url) {
  HttpRequest request;
  request.url = std::move(page_url);
  auto result = co_await send(std::move(client), std::move(request));
  if (!result.response) co_return transfer_error("Failed to send request", result.error);
  auto token = find_csrf_token(page_text(*result.response));
  if (!token) {
    app::print_err(kNoTokenText);
    co_return app::Error{std::string(kNoTokenText)};
  }
  co_return std::move(*token);
}

// An error means the probe got no response, so the login state is unknown; false means a page
// arrived that does not show a login.
awaitable<app::Result<bool>> is_logged_in(std::shared_ptr<HttpClient> client) {
  HttpRequest request;
  request.url = store_url(kLoginProbePath);
  auto result = co_await send(std::move(client), std::move(request));
  if (!result.response) co_return transfer_error("Failed to send request", result.error);
  co_return page_says_logged_in(page_text(*result.response));
}

// A successful login takes four requests in order: the login page for a token, the form POST, then
// the token page twice. They share one client, so its cookie jar carries the store session from
// each to the next. An error means a step failed; an outcome with logged_in false means the store
// answered without accepting the account.
awaitable<app::Result<LoginOutcome>> login(std::shared_ptr<HttpClient> client, std::string username,
                                           std::string password) {
  auto pre_login = co_await fetch_csrf_token(client, store_url(kLoginPath));
  if (!pre_login) co_return pre_login.error();

  HttpRequest request;
  request.method = "POST";
  request.url = store_url(kLoginFormPath);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // Encoding keeps special characters inside their field: a password "a&b c" is sent as "a%26b+c",
  // so its "&" cannot start a new field.
  request.body = form_encode({{"j_username", std::move(username)},
                              {"j_password", std::move(password)},
                              {"CSRFToken", *pre_login}});
  // The client is copied, not moved, because the token reads after the login need it again.
  auto result = co_await send(client, std::move(request));
  if (!result.response) co_return transfer_error("Failed to login", result.error);

  const std::string answer = page_text(*result.response);
  if (!page_says_logged_in(answer)) {
    app::print_out("Login failed");
    auto alert = find_login_alert(answer);
    co_return LoginOutcome{false, std::move(*pre_login), alert ? std::move(*alert) : std::string(kNoAlertText)};
  }
  app::print_out("Retrieving updated CSRF token after login success");
  app::print_out("Pre-login token: " + app::mask_secret(*pre_login));
  const std::string token_page = store_url(app::store_settings().token_page_path);
  auto post_login = co_await fetch_csrf_token(client, token_page);
  if (!post_login) co_return post_login.error();
  app::print_out("Post-login token: " + app::mask_secret(*post_login));
  // The store may rotate the token right after login; the second read is the one forms use.
  app::print_out("Requesting CSRF token one more time");
  auto final_token = co_await fetch_csrf_token(client, token_page);
  if (!final_token) co_return final_token.error();
  app::print_out("Final token: " + app::mask_secret(*final_token));
  co_return LoginOutcome{true, std::move(*final_token), {}};
}

// Only an answer page that does not show a login counts as refused. Every other failure, including
// missing cookies after an accepted login, is unreachable and so may be tried again.
awaitable<SessionStart> initialize_session(app::Credentials credentials, bool banner) {
  auto unreachable = [](std::string message) {
    app::print_err(message);
    return LoginFailure{LoginFailure::Kind::unreachable, std::move(message)};
  };
  auto client = make_http_client(client_options(true));
  if (!client) co_return unreachable("Failed to build client: " + client.error().message);

  if (banner) {
    app::print_out("-------------------------");
    app::print_out("** WELCOME TO KESTRION **");
    app::print_out("-------------------------");
  }
  app::print_out("Logging in to Tarn Crest...");

  auto outcome = co_await login(*client, credentials.username, credentials.password);
  if (!outcome) {
    // A page without a token has had its line printed already.
    if (outcome.error().message != kNoTokenText) app::print_err(outcome.error().message);
    co_return LoginFailure{LoginFailure::Kind::unreachable, outcome.error().message};
  }
  if (!outcome->logged_in) {
    app::print_out("Login failed.");
    co_return LoginFailure{LoginFailure::Kind::refused, std::move(outcome->refusal)};
  }
  app::print_out("Logged in successfully!");

  // The jar was filled by the responses during login(), so this must come after it. Both cookies
  // are required.
  auto cookies = read_cookie_pairs((*client)->cookies_for(store_url("/")));
  auto jsessionid = cookies.find("JSESSIONID");
  if (jsessionid == cookies.end()) co_return unreachable("JSESSIONID not found");
  auto routeid = cookies.find("ROUTEID");
  if (routeid == cookies.end()) co_return unreachable("ROUTEID not found");

  // The two cookie values are copies taken now, while the client keeps the live jar;
  // current_session_cookies reconciles them later.
  co_return Session{std::move(outcome->token), jsessionid->second, routeid->second, std::move(*client)};
}

awaitable<SessionStart> initialize_session(std::string credentials_path) {
  app::Credentials credentials = app::load_credentials(credentials_path);
  // An Asio awaitable starts only when awaited, so the login begins at the next line, after the
  // credentials are loaded.
  auto start = initialize_session(std::move(credentials), true);
  co_return co_await std::move(start);
}

SessionCookies current_session_cookies(const Session& session) {
  // The stored values are the fallback, and each cookie is replaced on its own: if the jar holds
  // only ROUTEID=b, the result pairs the session's jsessionid with "b".
  SessionCookies cookies{session.jsessionid, session.routeid};
  if (!session.client || !session.client->has_cookie_jar()) return cookies;
  auto jar = read_cookie_pairs(session.client->cookies_for(store_url("/")));
  if (auto it = jar.find("JSESSIONID"); it != jar.end()) cookies.jsessionid = it->second;
  if (auto it = jar.find("ROUTEID"); it != jar.end()) cookies.routeid = it->second;
  return cookies;
}

}  // namespace kestrion::store
