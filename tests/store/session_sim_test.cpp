// Opening a store session against the simulator: the request sequence, the form, the cookies,
// the console lines; and the HTTP client's own rules (redirects, jar, Accept, User-Agent).
#include "store/cookies.hpp"
#include "store/session.hpp"
#include "store/store_site.hpp"
#include "store_sim_fixture.hpp"
#include "support/output_capture.hpp"

#include <gmock/gmock.h>

namespace kestrion::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

class SessionTest : public StoreSimTest {};

TEST_F(SessionTest, FreshSessionLogsInAndKeepsTheStoreCookies) {
  CredentialsFile credentials;
  kestrion::test::capture_stdout();
  store::Session session = std::get<store::Session>(run_coroutine(store::initialize_session(credentials.path())));
  std::string out = kestrion::test::captured_stdout();

  auto log = request_log(sim());
  EXPECT_THAT(request_lines(log), ElementsAre("GET /login", "POST /j_spring_security_check", "GET /",
                                              std::string("GET ") + kProductPage, std::string("GET ") + kProductPage));
  // The login form: three fields in order, WHATWG-encoded, with the login page's token and cookies.
  const auto& form = log[1];
  EXPECT_EQ(form.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_THAT(form.body, testing::StartsWith("j_username=demo&j_password=demo1234&CSRFToken="));
  EXPECT_THAT(form.header("Cookie"), HasSubstr("JSESSIONID="));
  EXPECT_THAT(form.header("Cookie"), HasSubstr("ROUTEID="));
  // The redirect after the POST is followed as a GET without body or form type.
  EXPECT_FALSE(log[2].has_header_ignoring_case("Content-Type"));
  EXPECT_EQ(log[2].body, "");
  for (const auto& request : log) {
    EXPECT_EQ(request.headers.front(), (std::pair<std::string, std::string>{"Host", store::host_of(sim().base_url())}));
    EXPECT_EQ(request.header("Accept"), "*/*") << request.target;
    EXPECT_FALSE(request.has_header_ignoring_case("User-Agent")) << request.target;
    EXPECT_FALSE(request.has_header_ignoring_case("Accept-Encoding")) << request.target;
  }

  // The session holds the cookies of the logged-in store session and a working token.
  EXPECT_EQ(log[3].header("Cookie"), "JSESSIONID=" + session.jsessionid + "; ROUTEID=" + session.routeid);
  EXPECT_FALSE(session.csrf_token.empty());
  // A login starts a new store session with a new token: the pre-login one is not kept.
  EXPECT_NE(session.csrf_token, form.body.substr(form.body.find("CSRFToken=") + 10));
  ASSERT_TRUE(session.client);
  EXPECT_TRUE(session.client->has_cookie_jar());

  EXPECT_THAT(out, HasSubstr("-------------------------\n** WELCOME TO KESTRION **\n-------------------------\n"
                             "Logging in to Tarn Crest...\nRetrieving updated CSRF token after login success\n"
                             "Pre-login token: "));
  EXPECT_THAT(out, HasSubstr("\nRequesting CSRF token one more time\nFinal token: "));
  EXPECT_THAT(out, testing::EndsWith("Logged in successfully!\n"));
  // Tokens, session ids and the password never reach the console.
  EXPECT_THAT(out, Not(HasSubstr(session.csrf_token)));
  EXPECT_THAT(out, Not(HasSubstr(session.jsessionid)));
  EXPECT_THAT(out, Not(HasSubstr("demo1234")));

  // The probe sees the login through the shared jar.
  auto logged_in = run_coroutine(store::is_logged_in(session.client));
  ASSERT_TRUE(logged_in.ok());
  EXPECT_TRUE(*logged_in);
}

TEST_F(SessionTest, RefusedLoginReportsFalseWithThePreLoginToken) {
  sim().post("/__sim/knobs", R"({"refuse_login":true})");
  auto client = store::make_http_client({});
  ASSERT_TRUE(client.ok());
  kestrion::test::capture_stdout();
  auto outcome = run_coroutine(store::login(*client, "demo", "demo1234"));
  std::string out = kestrion::test::captured_stdout();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_FALSE(outcome->logged_in);
  EXPECT_FALSE(outcome->token.empty());
  EXPECT_EQ(out, "Login failed\n");
  // The refusal redirect is followed to the login page; the token pages are not asked for.
  EXPECT_THAT(request_lines(request_log(sim())),
              ElementsAre("GET /login", "POST /j_spring_security_check", "GET /login?error=true"));
}

TEST_F(SessionTest, ExpiredLoginIsSeenByTheProbe) {
  CredentialsFile credentials;
  kestrion::test::capture_stdout();
  store::Session session = std::get<store::Session>(run_coroutine(store::initialize_session(credentials.path())));
  kestrion::test::captured_stdout();
  sim().post("/__sim/expire");
  auto logged_in = run_coroutine(store::is_logged_in(session.client));
  ASSERT_TRUE(logged_in.ok());
  EXPECT_FALSE(*logged_in);
}

TEST_F(SessionTest, UnreachableStoreIsATransportError) {
  app::StoreConfig config;
  config.base_url = "http://127.0.0.1:1";  // nothing listens on port 1
  app::init_store_settings(config);
  auto client = store::make_http_client({});
  ASSERT_TRUE(client.ok());
  auto logged_in = run_coroutine(store::is_logged_in(*client));
  ASSERT_FALSE(logged_in.ok());
  EXPECT_THAT(logged_in.error().message, testing::StartsWith("Failed to send request: "));
  auto login = run_coroutine(store::login(*client, "demo", "demo1234"));
  ASSERT_FALSE(login.ok());
  EXPECT_THAT(login.error().message, testing::StartsWith("Failed to send request: "));
}

TEST_F(SessionTest, LimitedSessionHasPlaceholdersAndNoJar) {
  store::Session limited = store::Session::new_limited();
  EXPECT_EQ(limited.csrf_token, "limited_csrf_token");
  EXPECT_EQ(limited.jsessionid, "limited_jsessionid");
  EXPECT_EQ(limited.routeid, "limited_routeid");
  ASSERT_TRUE(limited.client);
  EXPECT_FALSE(limited.client->has_cookie_jar());
  EXPECT_TRUE(request_log(sim()).empty());
  // Without a jar nothing is remembered between requests.
  auto first = run_coroutine(store::is_logged_in(limited.client));
  auto second = run_coroutine(store::is_logged_in(limited.client));
  ASSERT_TRUE(first.ok() && second.ok());
  auto log = request_log(sim());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1].has_header_ignoring_case("Cookie"));
  auto cookies = store::current_session_cookies(limited);
  EXPECT_EQ(cookies.jsessionid, "limited_jsessionid");
  EXPECT_EQ(cookies.routeid, "limited_routeid");
}

TEST_F(SessionTest, ClientFollowsARedirectToTheFinalPage) {
  auto client = store::make_http_client({});
  ASSERT_TRUE(client.ok());
  // The simulator's logout page redirects to "/": one hop, then a page.
  store::HttpRequest request;
  request.url = store::store_url("/logout");
  auto result = (*client)->perform(request);
  ASSERT_TRUE(result.response) << result.error.description;
  EXPECT_EQ(result.response->status, 200);
  EXPECT_EQ(result.response->url, store::store_url("/"));
}

TEST_F(SessionTest, OwnCookieHeaderTravelsAloneYetAnsweredCookiesReachTheJar) {
  auto client = store::make_http_client({});
  ASSERT_TRUE(client.ok());
  // Put a store session into the jar first.
  store::HttpRequest login_page;
  login_page.url = store::store_url("/login");
  ASSERT_TRUE((*client)->perform(login_page).response);
  std::string jar_before = (*client)->cookies_for(store::store_url("/"));
  ASSERT_THAT(jar_before, HasSubstr("JSESSIONID="));

  // A request with its own Cookie header: the store sees no session in it, redirects and
  // starts a new one. Every hop carries exactly the request's own header.
  store::HttpRequest cart;
  cart.url = store::store_url("/cart");
  cart.headers = {{"Cookie", "JSESSIONID=unknown; ROUTEID=r;"}};
  auto result = (*client)->perform(cart);
  ASSERT_TRUE(result.response) << result.error.description;
  auto log = request_log(sim());
  ASSERT_THAT(request_lines(log), ElementsAre("GET /login", "GET /cart", "GET /login"));
  for (std::size_t i = 1; i < log.size(); ++i) {
    int cookie_headers = 0;
    for (const auto& header : log[i].headers) cookie_headers += header.first == "Cookie";
    EXPECT_EQ(cookie_headers, 1) << log[i].target;
    EXPECT_EQ(log[i].header("Cookie"), "JSESSIONID=unknown; ROUTEID=r;") << log[i].target;
  }
  // The session cookie the store set in answer replaced the one in the shared jar.
  std::string jar_after = (*client)->cookies_for(store::store_url("/"));
  EXPECT_THAT(jar_after, HasSubstr("JSESSIONID="));
  EXPECT_NE(store::read_cookie_pairs(jar_after)["JSESSIONID"], store::read_cookie_pairs(jar_before)["JSESSIONID"]);
}

}  // namespace
}  // namespace kestrion::test
