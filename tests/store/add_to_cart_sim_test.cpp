// Add-to-cart against the simulator: the probe, the re-login, the post's headers and form, the
// outcomes, and the three failures the station reports instead of a false success.
#include "store/add_to_cart.hpp"
#include "store/session.hpp"
#include "store/store_site.hpp"
#include "store_sim_fixture.hpp"
#include "support/output_capture.hpp"

#include <gmock/gmock.h>

#include <regex>

namespace kestrion::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Each test starts from a session freshly opened against the simulator. Tests then act through
// add(), or add_line() with a session of their own, and judge the result by the reply text, the
// simulator's request log and its cart.
class AddToCartTest : public StoreSimTest {
 protected:
  void SetUp() override {
    StoreSimTest::SetUp();
    // What opening the session prints is captured and dropped, so that a test's own capture holds
    // only the output of its adds.
    kestrion::test::capture_stdout();
    // std::get throws if opening the session gave anything but a Session, so a failed login ends
    // the test here and not in a later check.
    session_ = std::get<store::Session>(run_coroutine(store::initialize_session(credentials_.path())));
    kestrion::test::captured_stdout();
  }

  // Runs one add with the fixture's session and returns the reply text: "added", or the reason it
  // was not.
  std::string add(store::CartLine line, std::optional<app::Credentials> credentials) {
    return add_line(session_, std::move(line), std::move(credentials));
  }
  app::Credentials demo() const { return {"demo", "demo1234"}; }

  // The requests made after the session was opened.
  std::vector<LoggedRequest> requests_since_login() {
    auto log = request_log(sim());
    // Skips the five requests that opening the session makes. The log must hold at least five
    // entries, and this number has to follow if the login sequence gains or loses a request.
    return std::vector<LoggedRequest>(log.begin() + 5, log.end());
  }

  boost::json::array cart_lines() {
    // Reads the cart of the user that demo() logs in as; the two names must stay the same.
    boost::json::value cart = boost::json::parse(sim().get("/__sim/cart?user=demo"));
    return cart.as_object().at("lines").as_array();
  }

  // Kept as a member because a test may open a second session from the same file.
  CredentialsFile credentials_;
  // Holds the texts of session start. Tests compare the cookies and tokens on the wire with them.
  store::Session session_;
};

// Follows one successful add through everything it leaves behind: the reply, the requests, the
// console output and the cart.
TEST_F(AddToCartTest, PostsTheStoreFormWithItsHeadersInOrder) {
  kestrion::test::capture_stdout();
  std::string reply = add({"84-1008EA", "EA", 2}, demo());
  std::string out = kestrion::test::captured_stdout();
  EXPECT_EQ(reply, "added");

  auto log = requests_since_login();
  // The probe page comes first and answers that the login still holds, so the post follows
  // directly. The assertion also guards the log[1] below.
  ASSERT_THAT(request_lines(log), ElementsAre("GET /some_authenticated_page", "POST /cart/addIndividualList"));
  const auto& post = log[1];
  const std::string base = sim().base_url();
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", store::host_of(base)},  // libcurl writes the Host line itself
      {"user-agent", "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0"},
      {"accept", "*/*"},
      {"accept-language", "en-US,en;q=0.5"},
      {"accept-encoding", "gzip, deflate, br"},
      {"content-type", "application/x-www-form-urlencoded"},
      {"x-requested-with", "XMLHttpRequest"},
      {"origin", base},
      {"connection", "keep-alive"},
      {"referer", base + kProductPage},
      {"cookie", "JSESSIONID=" + session_.jsessionid + "; ROUTEID=" + session_.routeid + ";"},
      {"sec-fetch-dest", "empty"},
      {"sec-fetch-mode", "cors"},
      {"sec-fetch-site", "same-origin"},
  };
  // Without this check a short header list would let the range below run past the end of the
  // vector.
  ASSERT_GE(post.headers.size(), expected.size());
  // Compares the first fourteen headers as a block, names, values and order together.
  EXPECT_EQ(std::vector(post.headers.begin(), post.headers.begin() + expected.size()), expected);
  // Only the body length follows; the jar adds no second Cookie header.
  for (std::size_t i = expected.size(); i < post.headers.size(); ++i) EXPECT_EQ(post.headers[i].first, "Content-Length");

  std::smatch date;
  // The date is the time of the add, so only its shape can be checked: no fraction, or one of 3, 6
  // or 9 digits. Group 1 is the date, group 2 its fraction and group 3 the token.
  const std::regex form_pattern(
      "productList%5B0%5D\\.qty=2&productList%5B0%5D\\.productCode=84-1008EA&productList%5B0%5D\\.unit=EA"
      "&productList%5B0%5D\\.addedDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d%3A\\d\\d%3A\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?"
      "%2B00%3A00)&CSRFToken=(.*)");
  ASSERT_TRUE(std::regex_match(post.body, date, form_pattern)) << post.body;
  // The body's token is compared without decoding, which works as long as the token has no
  // character that form encoding changes.
  EXPECT_EQ(date[3].str(), session_.csrf_token);

  // The expected text stops after "jsessionid: " because the value that follows must not be the
  // real one, as the checks below require.
  EXPECT_THAT(out, HasSubstr("Parsed product_code: 84-1008EA\nParsed unit: EA\nParsed qty: 2\n"
                             "Session is still logged in, using same CSRF token\nSubmitting form with:\n"
                             "  product_code: 84-1008EA\n  unit: EA\n  qty: 2\n  jsessionid: "));
  EXPECT_THAT(out, HasSubstr("\nResponse status: 200 OK\n"));
  EXPECT_THAT(out, testing::Not(HasSubstr(session_.csrf_token)));
  EXPECT_THAT(out, testing::Not(HasSubstr(session_.jsessionid)));

  auto lines = cart_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("qty").as_int64(), 2);
}

// The unit's "î" is the two bytes C3 AE in UTF-8 and goes out as %C3%AE, with spaces as "+". A
// quantity of 0 is sent as it is, not refused or left out.
TEST_F(AddToCartTest, TextsAreEncodedOnTheWire) {
  std::string reply = add({"84-1008EA", "Bo\xC3\xAEte de 10", 0}, demo());
  EXPECT_EQ(reply, "added");
  auto log = requests_since_login();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[1].body, HasSubstr("productList%5B0%5D.qty=0&"));
  EXPECT_THAT(log[1].body, HasSubstr("productList%5B0%5D.unit=Bo%C3%AEte+de+10&"));
}

// Seven requests are expected: the probe, the five of a full login, then the post.
TEST_F(AddToCartTest, ExpiredLoginIsRenewedAndThePostUsesTheNewSessionCookies) {
  // Ends the login on the simulator's side only; session_ still holds the old cookies and token.
  sim().post("/__sim/expire");
  kestrion::test::capture_stdout();
  std::string reply = add({"84-1008EA", "EA", 3}, demo());
  std::string out = kestrion::test::captured_stdout();
  EXPECT_EQ(reply, "added");

  auto log = requests_since_login();
  EXPECT_THAT(request_lines(log),
              ElementsAre("GET /some_authenticated_page", "GET /login", "POST /j_spring_security_check", "GET /",
                          std::string("GET ") + kProductPage, std::string("GET ") + kProductPage,
                          "POST /cart/addIndividualList"));
  // The store gave the re-login a new session id; the post carries that one, not the stale text
  // of session start, and the new token.
  const auto& post = log.back();
  std::string cookie = post.header("cookie");
  EXPECT_THAT(cookie, testing::StartsWith("JSESSIONID="));
  // The ";" at the end of the searched text keeps a new id that merely begins with the old one
  // from counting as a match.
  EXPECT_THAT(cookie, testing::Not(HasSubstr("JSESSIONID=" + session_.jsessionid + ";")));
  // The route cookie stays the same through the re-login; only the session id changes.
  EXPECT_THAT(cookie, testing::EndsWith("; ROUTEID=" + session_.routeid + ";"));
  EXPECT_THAT(post.body, testing::Not(testing::EndsWith("CSRFToken=" + session_.csrf_token)));
  EXPECT_THAT(out, HasSubstr("Session expired. Logging in again...\n"));
  EXPECT_THAT(out, HasSubstr("Re-login successful. New CSRF token: "));
  EXPECT_EQ(cart_lines().size(), 1u);

  // The shared session keeps its texts, yet the next add (another copy) goes with the store
  // session and token of the re-login, and works.
  EXPECT_EQ(add({"84-1008EA", "EA", 1}, demo()), "added");
  // 3 from the first add and 1 from this one, merged into a single cart line.
  EXPECT_EQ(cart_lines()[0].at("qty").as_int64(), 4);
  auto next = request_log(sim()).back();
  EXPECT_EQ(next.header("cookie"), post.header("cookie"));
  // Cuts both bodies at the token, since the quantity (3 and 1) and the date before it differ.
  EXPECT_EQ(next.body.substr(next.body.find("&CSRFToken=")), post.body.substr(post.body.find("&CSRFToken=")));
}

// The login stays valid throughout, so even a 401 or 403 on the post is reported with its status
// text and not answered with a new login.
TEST_F(AddToCartTest, AnswerOutsideTwoHundredsIsAFailure) {
  struct Case {
    int status;
    std::string status_text;
  } cases[] = {{500, "500 Internal Server Error"}, {403, "403 Forbidden"}, {401, "401 Unauthorized"}};
  for (const auto& c : cases) {
    sim().post("/__sim/knobs", "{\"add_to_cart_status\":" + std::to_string(c.status) + "}");
    kestrion::test::capture_stdout();
    EXPECT_EQ(add({"84-1008EA", "EA", 1}, demo()), "the store answered " + c.status_text);
    EXPECT_THAT(kestrion::test::captured_stdout(), HasSubstr("\nResponse status: " + c.status_text + "\n"));
  }
  // A status of 0 takes the override away. The last add shows that the refusals left the session
  // usable.
  sim().post("/__sim/knobs", R"({"add_to_cart_status":0})");
  EXPECT_EQ(add({"84-1008EA", "EA", 1}, demo()), "added");
}

// A post that reached the store but got no answer may or may not be in the cart: it is unchecked,
// never a failure, and never sent a second time (libcurl sends a request again by itself when a
// reused connection closes before the answer).
TEST_F(AddToCartTest, PostWithoutAnAnswerIsUncheckedAndGoesOutOnce) {
  // `knobs` is the JSON that makes the simulator misbehave on the cart path, and `reason` is the
  // text that the reply must contain.
  struct Case {
    const char* what;
    std::string knobs;
    const char* reason;
  } cases[] = {
      {"the store reads the post and closes the connection",
       std::string(R"({"close_path":")") + std::string(store::kAddToCartPath) + R"("})",
       "unchecked: Empty reply from server"},
      {"the store is silent for longer than the stall limit",
       std::string(R"({"delay_ms":4000,"delay_path":")") + std::string(store::kAddToCartPath) + R"("})",
       "unchecked: timed out: the store was silent for 2 seconds"},
  };
  // Starts from the current settings so that only the stall limit changes. It must stay below the
  // simulator's delay: 2 seconds against 4000 ms.
  app::StoreConfig config = app::store_settings();
  config.stall_seconds = 2;
  app::init_store_settings(config);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's knobs and request log; otherwise the count of posts below would
    // add up over the cases.
    sim().post("/__sim/reset");
    kestrion::test::capture_stdout();
    // The session is opened after the reset and before the knobs are set, so the login itself runs
    // undisturbed.
    session_ = std::get<store::Session>(run_coroutine(store::initialize_session(credentials_.path())));
    sim().post("/__sim/knobs", c.knobs);
    // A warm connection first, so that the post could have reused it.
    EXPECT_EQ(add({"84-1008EA", "EA", 1}, demo()).substr(0, 10), "unchecked:");
    kestrion::test::captured_stdout();
    EXPECT_THAT(add({"84-1008EA", "EA", 1}, demo()), HasSubstr(c.reason));
    // Two adds must give two posts in the log. A request that was silently sent again would make
    // it three or four.
    std::size_t posts = 0;
    for (const auto& line : request_lines(request_log(sim())))
      if (line == "POST " + std::string(store::kAddToCartPath)) ++posts;
    EXPECT_EQ(posts, 2u) << "each post once";
  }
  // The store settings do not belong to the fixture object, so the test points them at the
  // simulator again before it ends.
  sim().post("/__sim/reset");
  use_store(sim());
}

// The cookies are still good, so the probe passes and no re-login fetches a fresh token. The wrong
// one reaches the store, and its 403 becomes the reply.
TEST_F(AddToCartTest, StaleTokenIsRefusedByTheStoreAndReported) {
  // Works on a copy, so session_ keeps the real token.
  store::Session stale = session_;
  stale.csrf_token = "not-the-token";
  std::string reply = add_line(stale, {"84-1008EA", "EA", 1}, demo());
  EXPECT_EQ(reply, "the store answered 403 Forbidden");
  EXPECT_TRUE(cart_lines().empty());
}

// With neither a login nor credentials to make one, the add has to stop after the probe and say
// why.
TEST_F(AddToCartTest, LimitedSessionWithoutCredentialsFailsTheRequestOnly) {
  store::Session limited = store::Session::new_limited();
  kestrion::test::capture_stderr();
  std::string reply = add_line(limited, {"84-1008EA", "EA", 1}, std::nullopt);
  kestrion::test::captured_stderr();
  EXPECT_EQ(reply, "the store session is not logged in and the station has no store credentials");
  // Only the probe went out: no login attempt, no post.
  EXPECT_THAT(request_lines(requests_since_login()), ElementsAre("GET /some_authenticated_page"));
}

// Nothing reached the store: the addition certainly failed, and the store as a whole is why.
TEST_F(AddToCartTest, StoreGoneIsATransportFailure) {
  // Port 1 is expected to have no listener, so the connection is refused before anything is sent.
  app::StoreConfig config;
  config.base_url = "http://127.0.0.1:1";
  app::init_store_settings(config);
  kestrion::test::capture_stdout();
  store::CartLine line{"84-1008EA", "EA", 1};
  std::optional<app::Credentials> credentials = demo();
  // Calls handle_add_item directly because the reply text of add() does not carry the outcome's
  // kind or its store_failure.
  auto adding = store::handle_add_item(std::move(line), session_, std::move(credentials));
  auto outcome = run_coroutine(std::move(adding));
  kestrion::test::captured_stdout();
  // The kind is failed, not unchecked, because no post can have reached a cart.
  EXPECT_EQ(outcome.kind, store::AddOutcome::Kind::failed);
  EXPECT_THAT(outcome.reason, testing::StartsWith("Failed to send request: "));
  // Has to be an assertion, as the next line dereferences the optional.
  ASSERT_TRUE(outcome.store_failure);
  EXPECT_EQ(outcome.store_failure->kind, store::LoginFailure::Kind::unreachable);
}

// Six threads add the same product at once through the one session_.
TEST_F(AddToCartTest, ConcurrentAddsShareOneSession) {
  constexpr int kAdds = 6;
  kestrion::test::capture_stdout();
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < kAdds; ++i) {
    // std::launch::async gives each add a thread of its own; the default policy could run them one
    // after another inside get().
    replies.push_back(std::async(std::launch::async, [this] { return add({"84-1008EA", "EA", 1}, demo()); }));
  }
  // get() also waits, so all adds are done before the capture ends and the cart is read.
  for (auto& reply : replies) EXPECT_EQ(reply.get(), "added");
  kestrion::test::captured_stdout();
  // Six adds of 1 merge into one line of 6; a lost update would leave less.
  EXPECT_EQ(cart_lines()[0].at("qty").as_int64(), kAdds);
}

}  // namespace
}  // namespace kestrion::test
