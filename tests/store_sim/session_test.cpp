// The simulator's login flow over real sockets: cookies, tokens, session rotation, refusals, expiry.
#include "store_sim/sim_flow.hpp"
#include "support/store_sim_process.hpp"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

// Drives the login flow as a browser would, through a SimClient whose cookie jar carries the
// session from request to request. Each test gets a new fixture, so logins and cookies do not pass
// between tests. Most tests load a page, take its token, post the login form and then judge the
// session by the login flag in later pages. The simulator must be declared before the client,
// whose initializer asks it for the base URL.
class StoreSimSession : public ::testing::Test {
 protected:
  StoreSimProcess sim;
  SimClient client{sim.base_url()};
};

TEST_F(StoreSimSession, LoginPageSetsSessionCookiesAndCarriesToken) {
  Reply page = client.get("/login");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html;charset=UTF-8");
  const auto jsession = page.set_cookie("JSESSIONID");
  const auto route = page.set_cookie("ROUTEID");
  // Both optionals are dereferenced below, so the test has to stop here if either cookie is
  // missing.
  ASSERT_TRUE(jsession && route);
  for (const auto& line : {*jsession, *route}) {
    EXPECT_NE(line.find("; Path=/"), std::string::npos) << line;
    EXPECT_NE(line.find("; HttpOnly"), std::string::npos) << line;
    EXPECT_EQ(line.find("Secure"), std::string::npos) << "plain HTTP: " << line;
  }
  const auto token = page_token(page.body);
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->empty());
  EXPECT_EQ(login_flag(page.body), "false");

  // The same session keeps its token and is given no new cookies.
  Reply again = client.get("/login");
  EXPECT_EQ(page_token(again.body), token);
  EXPECT_FALSE(again.set_cookie("JSESSIONID"));
  EXPECT_FALSE(again.set_cookie("ROUTEID"));
}

TEST_F(StoreSimSession, LoginRotatesSessionIdAndRedirectsToFlaggedPage) {
  Reply page = client.get("/login");
  // Copied before the post, because the client overwrites its jar entry as soon as a reply sets a
  // new JSESSIONID.
  const std::string before = client.cookies.at("JSESSIONID");
  Reply posted = client.post("/j_spring_security_check", login_form("demo", "demo1234", *page_token(page.body)));
  ASSERT_EQ(posted.status, 302);
  ASSERT_TRUE(posted.set_cookie("JSESSIONID"));
  const std::string after = client.cookies.at("JSESSIONID");
  EXPECT_NE(after, before);

  Reply landing = client.get(*posted.header("Location"));
  EXPECT_EQ(landing.status, 200);
  EXPECT_EQ(login_flag(landing.body), "true");
  EXPECT_EQ(login_flag(client.get("/some_authenticated_page").body), "true");

  // The id from before the login is worth nothing now.
  client.cookies["JSESSIONID"] = before;
  // Only the session id was put back; the other cookies are still the current ones, so the id
  // alone decides the result.
  EXPECT_EQ(login_flag(client.get("/some_authenticated_page").body), "false");
}

TEST_F(StoreSimSession, TokenPageGivesNewSessionTokenAfterLogin) {
  // Taken before log_in, which loads the login page again in this same session before it posts.
  const std::string pre_login = *page_token(client.get("/login").body);
  const std::string first = log_in(client);
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, pre_login);
  // log_in read its token from this same page, so this checks that the token holds still between
  // two requests after the login.
  EXPECT_EQ(*page_token(client.get("/p/84-1008EA").body), first);
}

TEST_F(StoreSimSession, RefusedLoginsRedirectBackToLoginPage) {
  struct Case {
    const char* name;
    std::string user, password;
  };
  for (const Case& c : {Case{"wrong password", "demo", "nope"}, Case{"wrong user", "someone", "demo1234"},
                        Case{"empty", "", ""}, Case{"password case", "demo", "DEMO1234"}}) {
    SCOPED_TRACE(c.name);
    // A new client has an empty jar, so each case starts with a session of its own and no refusal
    // affects the next.
    SimClient fresh{sim.base_url()};
    Reply page = fresh.get("/login");
    // The token is the right one, so the refusal can only come from the credentials: a redirect
    // here, where a bad token gives 403.
    Reply posted = fresh.post("/j_spring_security_check", login_form(c.user, c.password, *page_token(page.body)));
    ASSERT_EQ(posted.status, 302);
    EXPECT_EQ(posted.header("Location"), "/login?error=true");
    // A refused login does not rotate the session id.
    EXPECT_FALSE(posted.set_cookie("JSESSIONID"));
    Reply back = fresh.get("/login?error=true");
    EXPECT_EQ(login_flag(back.body), "false");
    EXPECT_NE(back.body.find("incorrect"), std::string::npos);
  }
}

TEST_F(StoreSimSession, LoginWithWrongOrMissingTokenIsForbidden) {
  Reply page = client.get("/login");
  Reply wrong = client.post("/j_spring_security_check", login_form("demo", "demo1234", "not-the-token"));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(login_flag(wrong.body), "false");
  // Written by hand because login_form puts in a CSRFToken field even when the token is empty.
  Reply missing = client.post("/j_spring_security_check", "j_username=demo&j_password=demo1234");
  EXPECT_EQ(missing.status, 403);
  // The credentials were right both times, so this shows that the token check also kept the
  // session from being logged in.
  EXPECT_EQ(login_flag(client.get("/some_authenticated_page").body), "false");
}

TEST_F(StoreSimSession, ExpireEndsLoginsAndReloginStartsAgain) {
  log_in(client);
  // Sent through the simulator object, not the client, so the client still holds the cookies of
  // its login when it asks again.
  sim.post("/__sim/expire");
  EXPECT_EQ(login_flag(client.get("/some_authenticated_page").body), "false");
  // Unlike the pages that merely show a "false" flag, the cart sends a visitor without a login to
  // the login page.
  Reply cart = client.get("/cart");
  EXPECT_EQ(cart.status, 302);
  EXPECT_EQ(cart.header("Location"), "/login");
  // The same client logs in again with its old cookies still in the jar.
  log_in(client);
  EXPECT_EQ(login_flag(client.get("/some_authenticated_page").body), "true");
}

TEST_F(StoreSimSession, LogoutEndsTheLogin) {
  log_in(client);
  Reply out = client.get("/logout");
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(login_flag(client.get("/").body), "false");
}

TEST_F(StoreSimSession, EveryPageCarriesTheFlagOfItsSession) {
  log_in(client);
  // Has its own jar and never logs in, so its requests between the client's show that the flag
  // follows the session and not the server as a whole.
  SimClient stranger{sim.base_url()};
  for (const char* target : {"/", "/login", "/some_authenticated_page", "/p/84-1008EA", "/p/22-4410BX", "/no/such/page"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(login_flag(client.get(target).body), "true");
    EXPECT_EQ(login_flag(stranger.get(target).body), "false");
  }
  EXPECT_EQ(client.get("/no/such/page").status, 404);
}

TEST(StoreSimAccount, AccountComesFromOptions) {
  // The values hold '@', spaces and '&', which would break the form if sent raw; encoded, " & "
  // travels as "+%26+".
  StoreSimProcess sim{StoreSimOptions{.user = "buyer@clinic.example", .password = "s3cret & more"}};
  SimClient client{sim.base_url()};
  Reply page = client.get("/login");
  Reply old_default = client.post("/j_spring_security_check", login_form("demo", "demo1234", *page_token(page.body)));
  EXPECT_EQ(old_default.header("Location"), "/login?error=true");
  // No assertion is needed here, since log_in itself expects the redirect and a "true" flag on the
  // landing page.
  log_in(client, "buyer@clinic.example", "s3cret & more");
}

}  // namespace
}  // namespace kestrion::test
