// Reading the cart from the simulator: the request's headers, every body encoding, sessions
// that cannot see the cart, and a cart read after the store renewed the login.
#include "store/add_to_cart.hpp"
#include "store/cart_json.hpp"
#include "store/cart_scraper.hpp"
#include "store/session.hpp"
#include "store/store_site.hpp"
#include "store_sim_fixture.hpp"
#include "support/output_capture.hpp"

#include <gmock/gmock.h>

namespace kestrion::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Each test starts from a real login on the simulated store and a cart that SetUp fills with two
// lines. Tests call the scraper directly to inspect the parsed cart, or go through cart_json,
// which turns the result into JSON text so that two reads compare as plain strings. Knobs and
// session expiry are posted to the simulator before the read they should affect. Console output is
// captured around the scraper calls whose reads can succeed, because the scraper prints a line for
// each product.
class CartScraperTest : public StoreSimTest {
 protected:
  void SetUp() override {
    StoreSimTest::SetUp();
    kestrion::test::capture_stdout();
    // std::get throws if initialize_session returned anything other than a Session, so a failed
    // login ends SetUp here and no test goes on with an empty session.
    session_ = std::get<store::Session>(run_coroutine(store::initialize_session(credentials_.path())));
    // The same product in two units makes two separate cart lines, so the tests expect 2 items but
    // a total of 2 + 1 = 3.
    for (const store::CartLine& line : {store::CartLine{"84-1008EA", "EA", 2}, store::CartLine{"84-1008EA", "CS", 1}})
      EXPECT_EQ(add(line), "added");
    // Ends the capture and drops the login and add output, so a later capture in a test holds only
    // that test's own lines.
    kestrion::test::captured_stdout();
  }

  std::string add(store::CartLine line) {
    return add_line(session_, std::move(line), app::Credentials{"demo", "demo1234"});
  }

  // Swallows the scraper's product lines and passes its error on unchanged, so callers can check
  // the failure text as well as the JSON.
  app::Result<std::string> cart_json(const store::Session& session) {
    kestrion::test::capture_stdout();
    auto cart = run_coroutine(store::scrape_cart_info(session));
    kestrion::test::captured_stdout();
    if (!cart) return cart.error();
    return store::cart_to_json(*cart);
  }

  CredentialsFile credentials_;
  // Keeps the jsessionid of the first login, which the re-login test uses to tell the old id from
  // the new one.
  store::Session session_;
};

TEST_F(CartScraperTest, ReadsTheCartWithTheBrowserHeaders) {
  kestrion::test::capture_stdout();
  auto cart = run_coroutine(store::scrape_cart_info(session_));
  std::string out = kestrion::test::captured_stdout();
  ASSERT_TRUE(cart.ok()) << cart.error().message;
  ASSERT_EQ(cart->items.size(), 2u);
  EXPECT_EQ(cart->items[0].product_code, "84-1008EA");
  EXPECT_EQ(cart->items[0].quantity, 2u);
  EXPECT_EQ(cart->items[1].quantity, 1u);
  EXPECT_EQ(cart->total_items, 3u);
  EXPECT_GT(cart->total_price, 0.0f);
  // One line is printed per cart line, not per distinct product, so the code appears twice.
  EXPECT_EQ(out, "Product code: 84-1008EA\nProduct code: 84-1008EA\n");

  // The log is kept in a local because get refers to an element inside it.
  const auto log = request_log(sim());
  const auto& get = log.back();
  EXPECT_EQ(get.target, "/cart");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", store::host_of(sim().base_url())},
      {"User-Agent", "Mozilla/5.0"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.5"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Connection", "keep-alive"},
      {"Upgrade-Insecure-Requests", "1"},
      {"Cookie", "JSESSIONID=" + session_.jsessionid + "; ROUTEID=" + session_.routeid + ";"},
  };
  // Comparing the whole list makes header order, spelling and the absence of extra headers part of
  // the check, along with the semicolon that ends the Cookie value.
  EXPECT_EQ(get.headers, expected);
}

TEST_F(CartScraperTest, EveryBodyEncodingGivesTheSameCart) {
  auto plain = cart_json(session_);
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(*cart_json(session_), *plain);  // an unchanged cart reads the same twice
  // "deflate" is the zlib format, "deflate-raw" raw DEFLATE under the label "deflate".
  for (const char* encoding : {"identity", "gzip", "deflate", "deflate-raw", "br", "x-unknown"}) {
    // An encoding name the decoder does not know leaves the bytes as they are, so "x-unknown" can
    // match only if the page arrives uncompressed under that label.
    sim().post("/__sim/knobs", std::string("{\"encoding\":\"") + encoding + "\"}");
    auto json = cart_json(session_);
    ASSERT_TRUE(json.ok()) << encoding << ": " << json.error().message;
    EXPECT_EQ(*json, *plain) << encoding;
  }
}

TEST_F(CartScraperTest, BodyCutShortFailsWithTheDecoderDescription) {
  // The message names the Content-Encoding label and not the knob, which is why
  // "deflate-raw-corrupt" also reports "deflate".
  struct Case {
    const char* encoding;
    const char* error;
  } cases[] = {
      {"gzip-corrupt", "Failed to decompress gzip body: unexpected end of compressed data"},
      {"deflate-corrupt", "Failed to decompress deflate body: unexpected end of compressed data"},
      {"deflate-raw-corrupt", "Failed to decompress deflate body: unexpected end of compressed data"},
      {"br-corrupt", "Failed to decompress br body: unexpected end of compressed data"},
  };
  for (const auto& c : cases) {
    sim().post("/__sim/knobs", std::string("{\"encoding\":\"") + c.encoding + "\"}");
    auto json = cart_json(session_);
    ASSERT_FALSE(json.ok()) << c.encoding;
    EXPECT_EQ(json.error().message, c.error) << c.encoding;
  }
  // The next request reads the cart again.
  sim().post("/__sim/knobs", R"({"encoding":"br"})");
  EXPECT_TRUE(cart_json(session_).ok());
}

TEST_F(CartScraperTest, SessionsThatCannotSeeTheCartFailAtTheHeader) {
  store::Session limited = store::Session::new_limited();
  auto cart = run_coroutine(store::scrape_cart_info(limited));
  ASSERT_FALSE(cart.ok());
  EXPECT_EQ(cart.error().message, "Total items not found");
  // The store redirects a cart request with an unknown session to the login page, so the last
  // logged request can be that second hop. It still has to carry the placeholder cookies.
  EXPECT_EQ(request_log(sim()).back().header("Cookie"), "JSESSIONID=limited_jsessionid; ROUTEID=limited_routeid;");

  // The scraper does not log in again by itself. An expired session gets a page without the cart
  // total and fails just like the limited one.
  sim().post("/__sim/expire");
  cart = run_coroutine(store::scrape_cart_info(session_));
  ASSERT_FALSE(cart.ok());
  EXPECT_EQ(cart.error().message, "Total items not found");
}

TEST_F(CartScraperTest, CartIsReadWithTheSessionTheStoreIssuedAtReLogin) {
  sim().post("/__sim/expire");
  kestrion::test::capture_stdout();
  // Adding a line is what renews the login here, so it has to come between the expiry and the cart
  // read.
  EXPECT_EQ(add({"84-1008EA", "EA", 1}), "added");
  kestrion::test::captured_stdout();
  // The shared session still holds the id of session start, which the store has dropped; the
  // cart request goes with the id the jar holds now.
  auto json = cart_json(session_);
  ASSERT_TRUE(json.ok()) << json.error().message;
  // The cart survives the new login: 2 + 1 from SetUp plus 1 gives 4. The comma in the pattern
  // stops 4 from matching a longer number such as 40.
  EXPECT_THAT(*json, HasSubstr("\"total_items\":4,"));
  EXPECT_THAT(request_log(sim()).back().header("Cookie"),
              testing::Not(HasSubstr("JSESSIONID=" + session_.jsessionid + ";")));
}

TEST_F(CartScraperTest, StoreGoneIsTheTransportDescription) {
  // The base URL changes only after SetUp has logged in and filled the cart, so the cart read
  // alone meets the dead port.
  app::StoreConfig config;
  config.base_url = "http://127.0.0.1:1";
  app::init_store_settings(config);
  auto cart = run_coroutine(store::scrape_cart_info(session_));
  ASSERT_FALSE(cart.ok());
  EXPECT_THAT(cart.error().message, HasSubstr("127.0.0.1"));
}

}  // namespace
}  // namespace kestrion::test
