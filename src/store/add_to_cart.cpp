// handle_add_item and submit_form: login probe, re-login, the add-to-cart post.
#include "store/add_to_cart.hpp"

#include "app/console.hpp"
#include "app/settings.hpp"
#include "store/add_to_cart_form.hpp"
#include "store/added_date.hpp"
#include "store/cookies.hpp"
#include "store/session.hpp"
#include "store/store_site.hpp"
#include "store/transfer_errors.hpp"

#include <chrono>

namespace kestrion::store {

using boost::asio::awaitable;

awaitable<AddOutcome> submit_form(Session& session, CartLine line, std::optional<app::Credentials> credentials) {
  auto failed = [](std::string reason) { return AddOutcome{AddOutcome::Kind::failed, std::move(reason), {}, {}}; };
  auto before_post = [](LoginFailure::Kind kind, const std::string& message) {
    return AddOutcome{AddOutcome::Kind::failed, message, {}, LoginFailure{kind, message}};
  };
  // An earlier re-login through the shared client started a new store session; its token
  // goes with the cookies the jar now holds.
  if (auto renewed = session.client->renewed_token()) session.csrf_token = std::move(*renewed);

  auto logged_in = co_await is_logged_in(session.client);
  if (!logged_in) co_return before_post(LoginFailure::Kind::unreachable, logged_in.error().message);
  if (*logged_in) {
    app::print_out("Session is still logged in, using same CSRF token");
  } else if (!credentials) {
    // A limited session has nobody to log in as; that is this request's failure, not the
    // program's end.
    app::print_err("Session is not logged in and there are no store credentials to log in with");
    co_return failed("the store session is not logged in and the station has no store credentials");
  } else {
    app::print_out("Session expired. Logging in again...");
    auto relogin = co_await login(session.client, credentials->username, credentials->password);
    if (!relogin) co_return before_post(LoginFailure::Kind::unreachable, relogin.error().message);
    if (!relogin->logged_in) {
      app::print_out("Re-login failed.");
      co_return before_post(LoginFailure::Kind::refused, relogin->refusal);
    }
    session.csrf_token = std::move(relogin->token);
    session.client->set_renewed_token(session.csrf_token);
    app::print_out("Re-login successful. New CSRF token: " + app::mask_secret(session.csrf_token));
  }

  // After a re-login the store has issued new session cookies; send the ones it holds now.
  SessionCookies cookies = current_session_cookies(session);
  app::print_out("Submitting form with:");
  app::print_out("  product_code: " + line.product_code);
  app::print_out("  unit: " + line.unit);
  app::print_out("  qty: " + std::to_string(line.quantity));
  app::print_out("  jsessionid: " + app::mask_secret(cookies.jsessionid));
  app::print_out("  routeid: " + app::mask_secret(cookies.routeid));
  app::print_out("  csrf_token: " + app::mask_secret(session.csrf_token));

  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  FormFields form = add_to_cart_form(line, format_added_date(now), session.csrf_token);
  app::print_out("Form data: " + describe_form(form));

  const auto& settings = app::store_settings();
  HeaderList headers = add_to_cart_headers(settings.base_url, settings.base_url + settings.referer_page_path,
                                           session_cookie_header(cookies.jsessionid, cookies.routeid));
  app::print_out("Headers: " + describe_headers(headers));

  HttpRequest request;
  request.method = "POST";
  request.url = store_url(kAddToCartPath);
  request.headers = headers_as_sent(std::move(headers));
  request.body = form_encode(form);
  request.at_most_once = true;
  auto result = co_await send(session.client, std::move(request));
  if (!result.response) {
    const auto& error = result.error;
    // Not a byte left the station: the store cannot have the line, and cannot be reached.
    if (!error.request_sent)
      co_return before_post(LoginFailure::Kind::unreachable, error.description);
    co_return AddOutcome{AddOutcome::Kind::unchecked, error.description, {}, {}};
  }

  int status = result.response->status;
  app::print_out("Response status: " + status_text(status));
  // The store refusing the line (an expired token, a server fault) is not an added item.
  if (status < 200 || status > 299) {
    auto refused = failed("the store answered " + status_text(status));
    refused.store_status = status;
    co_return refused;
  }
  co_return AddOutcome{AddOutcome::Kind::added, {}, status, {}};
}

awaitable<AddOutcome> handle_add_item(CartLine line, Session session, std::optional<app::Credentials> credentials) {
  app::print_out("Parsed product_code: " + line.product_code);
  app::print_out("Parsed unit: " + line.unit);
  app::print_out("Parsed qty: " + std::to_string(line.quantity));
  auto submitted = submit_form(session, std::move(line), std::move(credentials));
  co_return co_await std::move(submitted);
}

}  // namespace kestrion::store
