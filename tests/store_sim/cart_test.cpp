// Add-to-cart and the cart page over real sockets: token checks, per-account carts, markup, encodings.
#include "store_sim/content_encoding.hpp"
#include "store_sim/sim_flow.hpp"
#include "support/store_sim_process.hpp"

#include <boost/json.hpp>
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace kestrion::test {
namespace {

namespace json = boost::json;

// Checks the simulator's cart from several sides: the JSON answer to an add, the /__sim/cart view
// and the HTML cart page. The fixture starts a simulator for each test and logs a client in; the
// token it keeps belongs to that client's session and goes into each form. A derived fixture
// starts the simulator so that it adds any code, and one helper posts the same lines to both
// kinds. The encoding test fetches the page once unencoded and compares every other body with it,
// decoding or re-encoding as needed.
constexpr const char* kCartAccept = "Accept-Encoding: gzip, deflate, br";

// Inflates gzip (window 16+MAX_WBITS), zlib (MAX_WBITS) or raw DEFLATE (-MAX_WBITS) bytes.
std::string inflate_bytes(const std::string& data, int window_bits) {
  // Zeroed fields make zlib use its own allocator and start with no input.
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) throw std::runtime_error("inflateInit2");
  // zlib's input pointer may not be const, but inflate only reads through it, so the cast does not
  // lead to a write into data.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // Each pass offers an empty output buffer. The loop ends at the end of the stream or on an
  // error; input that stops too early ends it as well, because inflate returns Z_BUF_ERROR once it
  // can make no progress.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Only the filled part counts: a page of 20,000 bytes arrives as 16,384 and then 3,616.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  // Checked after inflateEnd, so the decoder's memory is released before the exception leaves.
  if (rc != Z_STREAM_END) throw std::runtime_error("inflate failed");
  return out;
}

// Decodes brotli bytes that are known to give `size` bytes.
std::string unbrotli(const std::string& data, std::size_t size) {
  std::string out(size, '\0');
  // Passed in as the room available and set by the decoder to the bytes written. A body larger
  // than size makes decoding fail; a shorter one is trimmed by the resize below.
  std::size_t decoded = size;
  if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    throw std::runtime_error("brotli decoding failed");
  out.resize(decoded);
  return out;
}

// Reads the cart by account name and needs no login, so it still works after /__sim/expire. An
// account without a cart gives an empty array.
json::array cart_lines(StoreSimProcess& sim, const std::string& user = "demo") {
  return json::parse(sim.get("/__sim/cart?user=" + user)).at("lines").as_array();
}

class StoreSimCart : public ::testing::Test {
 protected:
  explicit StoreSimCart(StoreSimOptions options = {}) : sim(std::move(options)) {}
  void SetUp() override { token = log_in(client); }
  // Must stay declared before client, whose initializer asks it for the base URL.
  StoreSimProcess sim;
  SimClient client{sim.base_url()};
  std::string token;
};

// The simulator started with "--unknown-codes add": any code and unit go into the cart.
class StoreSimCartAddingAnyCode : public StoreSimCart {
 protected:
  // The base constructor starts the simulator, so the flag has to be passed here; by SetUp the
  // process is already running.
  StoreSimCartAddingAnyCode() : StoreSimCart({.extra_args = {"--unknown-codes", "add"}}) {}
};

// One line posted for each case, then the cart compared: what the catalogue sells is added, the rest
// only when the simulator adds any code. Every answer is a 200, as the store's is.
void post_lines_the_catalogue_may_not_sell(StoreSimProcess& sim, SimClient& client, const std::string& token,
                                           bool adds_any_code) {
  struct Case {
    const char* name;
    std::string code, unit;
    bool sold;
  };
  const Case cases[] = {
      {"a code the catalogue does not know", "99-0000XX", "EA", false},
      {"a known code in a unit it is not sold in", "73-0900CS", "EA", false},
      {"a known code in another unit it is not sold in", "66-0101EA", "CS", false},
      {"a known code in a unit it is sold in", "73-0900CS", "CS", true},
      {"a known code in its second unit", "84-1008EA", "CS", true},
  };
  // Grows with each line that should be accepted, and so gives both the final cart and the running
  // total.
  json::array expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = client.post("/cart/addIndividualList", add_form(c.code, c.unit, "3", token));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json::object answer = json::parse(reply.body).as_object();
    EXPECT_EQ(answer.at("productCode"), c.code.c_str());
    EXPECT_EQ(answer.at("unit"), c.unit.c_str());
    const bool added = c.sold || adds_any_code;
    EXPECT_EQ(answer.at("quantityAdded"), added ? 3 : 0);
    if (added) {
      // The field must be missing altogether on success, not merely empty.
      EXPECT_FALSE(answer.contains("statusCode")) << reply.body;
      // The date is the one a line carries when add_form gets no fifth argument.
      expected.push_back(json::object{{"code", c.code}, {"unit", c.unit}, {"qty", 3},
                                      {"addedDate", "2026-12-16T14:43:53.012500+00:00"}});
    } else {
      EXPECT_EQ(answer.at("statusCode"), "productNotFound");
      EXPECT_EQ(answer.at("errorMessage"), "Product not found");
    }
    // The total counts pieces, not lines. With the catalogue only, the five answers give 0, 0, 0,
    // 3, 6; when any code is added they give 3, 6, 9, 12, 15.
    EXPECT_EQ(answer.at("cartTotalItems"), 3 * static_cast<std::int64_t>(expected.size()));
  }
  EXPECT_EQ(json::value(cart_lines(sim)), json::value(expected));
  // The cart page lists the same lines; what the catalogue does not sell costs $0.00, and the
  // unknown code is an "Unknown product".
  HtmlDocument doc(client.get("/cart", {"Accept-Encoding: identity"}).body);
  std::vector<std::string> codes, names, prices, wanted_codes;
  for (const auto& e : doc.select(".item__code.product-article")) codes.push_back(HtmlDocument::text(e));
  for (const auto& e : doc.select(".item__name.product-name")) names.push_back(HtmlDocument::text(e));
  for (const auto& e : doc.select(".price-your")) prices.push_back(HtmlDocument::text(e));
  for (const auto& line : expected) wanted_codes.push_back("Item #: " + std::string(line.at("code").as_string()));
  EXPECT_EQ(codes, wanted_codes);
  const auto unknown = std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("Unknown product"); });
  EXPECT_EQ(unknown, adds_any_code ? 1 : 0);
  // Three lines are without a price: the unknown code and the two known codes in units they are
  // not sold in. Only the first of them also lacks a name, hence the 1 above.
  EXPECT_EQ(std::count(prices.begin(), prices.end(), "$0.00"), adds_any_code ? 3 : 0);
}

// The last argument must agree with how the fixture started the simulator; with true, the rows
// that are not sold would fail here.
TEST_F(StoreSimCart, AddsOnlyWhatTheCatalogueSellsAndSaysProductNotFoundOtherwise) {
  post_lines_the_catalogue_may_not_sell(sim, client, token, false);
}

TEST_F(StoreSimCartAddingAnyCode, AddsCodesAndUnitsTheCatalogueDoesNotSell) {
  post_lines_the_catalogue_may_not_sell(sim, client, token, true);
}

TEST_F(StoreSimCartAddingAnyCode, AddsLinesAndSumsTheSameCodeAndUnit) {
  Reply first = client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "2", token));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(json::parse(first.body).at("quantityAdded"), 2);
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "3", token, "2026-12-17T08:00:00+00:00")).status, 200);
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "CS", "1", token)).status, 200);
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("99-0000XX", "EA", "4", token)).status, 200);

  // The two EA posts become one line of 2 + 3 = 5, which keeps its first place but takes the date
  // of the later post. The CS post stays a line of its own, since code and unit together identify
  // a line.
  const json::value expected = json::parse(R"([
    {"code":"84-1008EA","unit":"EA","qty":5,"addedDate":"2026-12-17T08:00:00+00:00"},
    {"code":"84-1008EA","unit":"CS","qty":1,"addedDate":"2026-12-16T14:43:53.012500+00:00"},
    {"code":"99-0000XX","unit":"EA","qty":4,"addedDate":"2026-12-16T14:43:53.012500+00:00"}])");
  EXPECT_EQ(json::value(cart_lines(sim)), expected);
}

TEST_F(StoreSimCart, RefusesWrongMissingTokenAndLoggedOutSessions) {
  struct Case {
    const char* name;
    std::string body;
    long status;
  };
  // Written by hand so that the token field is absent, which is a different case from the empty
  // token below. The %5B0%5D is an encoded [0].
  const std::string no_token = "productList%5B0%5D.qty=1&productList%5B0%5D.productCode=84-1008EA&productList%5B0%5D.unit=EA";
  // The two rows that expect 400 carry the right token, so it is the quantity or the code that
  // gets them refused.
  for (const Case& c : {Case{"wrong token", add_form("84-1008EA", "EA", "1", "forged"), 403},
                        Case{"missing token", no_token, 403},
                        Case{"empty token", add_form("84-1008EA", "EA", "1", ""), 403},
                        Case{"bad quantity", add_form("84-1008EA", "EA", "-1", token), 400},
                        Case{"no code", add_form("", "EA", "1", token), 400}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client.post("/cart/addIndividualList", c.body).status, c.status);
  }
  // No session cookie at all: nothing to check the token against.
  SimClient stranger{sim.base_url()};
  EXPECT_EQ(stranger.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "1", token)).status, 403);
  // The session's own token, but the store has ended the login.
  sim.post("/__sim/expire");
  // The status 401 sets an ended login apart from the 403 of a bad token.
  EXPECT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "1", token)).status, 401);
  // None of the seven refused posts, five from the table and two after it, left a line behind.
  EXPECT_TRUE(cart_lines(sim).empty());
}

TEST_F(StoreSimCart, CartBelongsToTheAccountAndSurvivesRelogin) {
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("30-5012BX", "BX", "2", token)).status, 200);
  SimClient second{sim.base_url()};
  const std::string second_token = log_in(second);
  ASSERT_EQ(second.post("/cart/addIndividualList", add_form("30-5012BX", "BX", "1", second_token)).status, 200);
  // Ends the logins made so far, so the cart below can only be read through a new one.
  sim.post("/__sim/expire");
  SimClient later{sim.base_url()};
  log_in(later);
  HtmlDocument doc(later.get("/cart", {"Accept-Encoding: identity"}).body);
  auto qty = doc.select(".js-update-entry-quantity-input");
  ASSERT_EQ(qty.size(), 1u);
  // The 2 from the first session and the 1 from the second are summed in one line, because both
  // logged in as the same account.
  EXPECT_EQ(HtmlDocument::attribute(qty[0], "value"), "3");
  EXPECT_TRUE(cart_lines(sim, "someone-else").empty());
}

TEST_F(StoreSimCartAddingAnyCode, CartPageCarriesTheClassesAScraperReads) {
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "2", token)).status, 200);
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("66-0101EA", "EA", "40", token)).status, 200);
  // A code with markup characters has to survive the form encoding and the page's escaping; the
  // expected texts below show it unchanged.
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("X<1>&", "BX", "1", token)).status, 200);
  Reply page = client.get("/cart", {"Accept-Encoding: identity"});
  ASSERT_EQ(page.status, 200);
  EXPECT_FALSE(page.header("Content-Encoding"));
  EXPECT_EQ(login_flag(page.body), "true");

  HtmlDocument doc(page.body);
  ASSERT_EQ(doc.select(".js-cart-top-totals").size(), 1u);
  // Pieces are counted, not lines: 2 + 40 + 1 = 43.
  EXPECT_EQ(HtmlDocument::text(doc.select(".js-cart-top-totals")[0]), "43 items");
  // The sum of the line totals, $25.00 + $1,098.00 + $0.00, with a comma for the thousands.
  EXPECT_EQ(HtmlDocument::text(doc.select(".cart__top--amount")[0]), "$1,123.00");

  struct Expected {
    std::string code_text, name, manufacturer, unit, qty, price, total;
  };
  const std::vector<Expected> expected{
      {"Item #: 84-1008EA", "Nitrile Exam Gloves, Powder-Free, Medium", "Harrowgate Medical", "EA", "2", "$12.50", "$25.00"},
      {"Item #: 66-0101EA", "Blood Pressure Cuff, Adult, Reusable", "Tamsworth Instruments", "EA", "40", "$27.45", "$1,098.00"},
      {"Item #: X<1>&", "Unknown product X<1>&", "Unknown manufacturer", "BX", "1", "$0.00", "$0.00"},
  };
  auto items = doc.select(".item__list--item");
  // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    // Searches inside the current item only, so a match from another line cannot stand in for a
    // missing one. It uses EXPECT because a gtest ASSERT needs a function that returns void, and
    // this lambda returns the element.
    auto one = [&](const char* selector) {
      auto found = doc.select(selector, items[i]);
      EXPECT_FALSE(found.empty()) << selector;
      return found.empty() ? nullptr : found.front();
    };
    EXPECT_EQ(HtmlDocument::text(one(".item__code.product-article")), expected[i].code_text);
    EXPECT_EQ(HtmlDocument::text(one(".item__name.product-name")), expected[i].name);
    // The manufacturer is padded the way real markup is; a reader trims it.
    const std::string manufacturer = HtmlDocument::text(one(".manufacturer-name"));
    // Together with the next check this requires the padding: the text must contain the name
    // without being equal to it.
    EXPECT_NE(manufacturer, expected[i].manufacturer);
    EXPECT_NE(manufacturer.find(expected[i].manufacturer), std::string::npos);
    auto spans = doc.select(".item__unit span", items[i]);
    ASSERT_EQ(spans.size(), 2u);
    // The unit is in the second span.
    EXPECT_EQ(HtmlDocument::text(spans[1]), expected[i].unit);
    EXPECT_EQ(HtmlDocument::attribute(one("input.js-update-entry-quantity-input"), "value"), expected[i].qty);
    EXPECT_EQ(HtmlDocument::text(one(".price-your")), expected[i].price);
    EXPECT_EQ(HtmlDocument::text(one(".item__total.js-item-total")), expected[i].total);
  }
}

TEST_F(StoreSimCart, EmptyCartStillShowsTheTotals) {
  HtmlDocument doc(client.get("/cart", {"Accept-Encoding: identity"}).body);
  EXPECT_EQ(HtmlDocument::text(doc.select(".js-cart-top-totals").at(0)), "0 items");
  EXPECT_EQ(HtmlDocument::text(doc.select(".cart__top--amount").at(0)), "$0.00");
  // The totals are shown without a single item entry, so a reader can tell an empty cart from a
  // page that is not the cart.
  EXPECT_TRUE(doc.select(".item__list--item").empty());
}

TEST_F(StoreSimCart, CartPageRedirectsVisitorsWhoAreNotLoggedIn) {
  SimClient stranger{sim.base_url()};
  Reply r = stranger.get("/cart");
  // The redirect itself is visible here, so SimClient does not follow it.
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/login");
}

TEST_F(StoreSimCart, EncodingKnobAndAcceptEncodingChooseTheBody) {
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "2", token)).status, 200);
  // The reference for every row below. Nothing in the loop changes the cart, so each decoded body
  // must equal it byte for byte.
  const std::string plain = client.get("/cart", {"Accept-Encoding: identity"}).body;
  // Makes sure the reference is the cart page, since comparing against some other answer would be
  // worthless.
  ASSERT_NE(plain.find("js-cart-top-totals"), std::string::npos);

  // Says how the bytes are really encoded, which the header alone does not: the label deflate
  // covers both Zlib and RawDeflate, and x-unknown labels a plain body.
  enum Body { Plain, Gzip, Zlib, RawDeflate, Brotli };
  struct Case {
    const char* knob;
    const char* accept;
    std::optional<std::string> label;  // Content-Encoding expected
    Body body;
    bool cut = false;  // the encoded body cut in half
  };
  // With auto, gzip goes before deflate, q=0 rules an encoding out, and br alone gives a plain
  // body. A forced encoding that the client does not accept also falls back to plain without a
  // label, whereas x-unknown is sent as a label although it was not offered.
  const std::vector<Case> cases{
      {"auto", kCartAccept, "gzip", Gzip},
      {"auto", "Accept-Encoding: deflate", "deflate", Zlib},
      {"auto", "Accept-Encoding: gzip;q=0, deflate", "deflate", Zlib},
      {"auto", "Accept-Encoding: br", std::nullopt, Plain},
      {"gzip", kCartAccept, "gzip", Gzip},
      {"deflate", kCartAccept, "deflate", Zlib},
      {"deflate", "Accept-Encoding: gzip", std::nullopt, Plain},
      {"deflate-raw", kCartAccept, "deflate", RawDeflate},
      {"deflate-raw", "Accept-Encoding: gzip, br", std::nullopt, Plain},
      {"br", kCartAccept, "br", Brotli},
      {"br", "Accept-Encoding: gzip, deflate", std::nullopt, Plain},
      {"identity", kCartAccept, std::nullopt, Plain},
      {"x-unknown", kCartAccept, "x-unknown", Plain},
      {"gzip-corrupt", kCartAccept, "gzip", Gzip, true},
      {"deflate-corrupt", kCartAccept, "deflate", Zlib, true},
      {"deflate-raw-corrupt", kCartAccept, "deflate", RawDeflate, true},
      {"br-corrupt", kCartAccept, "br", Brotli, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.knob) + " / " + c.accept);
    sim.post("/__sim/knobs", std::string(R"({"encoding":")") + c.knob + "\"}");
    Reply r = client.get("/cart", {c.accept});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Encoding"), c.label);
    // Expected for plain answers too, since the choice depended on the request header there as
    // well.
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
    if (c.cut) {
      // Half of what the full encoding would be: no decoder reads it to the end.
      const std::string full = c.body == Gzip   ? store_sim::gzip_compress(plain)
                               : c.body == Zlib ? store_sim::zlib_compress(plain)
                               : c.body == RawDeflate ? store_sim::deflate_compress(plain)
                                                      : store_sim::brotli_compress(plain);
      // The halves are equal only if the compressors used here give the same bytes as the
      // simulator's. The division rounds down, so 1,001 bytes leave 500.
      EXPECT_EQ(r.body, full.substr(0, full.size() / 2));
      // The decoders above throw on a body that ends early, so a cut one must not reach them.
      continue;
    }
    const std::string body = c.body == Gzip         ? inflate_bytes(r.body, 16 + MAX_WBITS)
                             : c.body == Zlib       ? inflate_bytes(r.body, MAX_WBITS)
                             : c.body == RawDeflate ? inflate_bytes(r.body, -MAX_WBITS)
                             : c.body == Brotli     ? unbrotli(r.body, plain.size())
                                                    : r.body;
    EXPECT_EQ(body, plain);
  }
}

TEST_F(StoreSimCart, AddToCartStatusKnobAnswersThatStatusAndAddsNothing) {
  // The list includes 200 on purpose: even a successful status set through the knob must add
  // nothing.
  for (unsigned status : {500u, 302u, 403u, 200u}) {
    SCOPED_TRACE(status);
    sim.post("/__sim/knobs", R"({"add_to_cart_status":)" + std::to_string(status) + "}");
    EXPECT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "1", token)).status, status);
  }
  EXPECT_TRUE(cart_lines(sim).empty());
  // Zero turns the knob off. The same post then adds its line, which shows that the knob alone
  // held back the earlier ones.
  sim.post("/__sim/knobs", R"({"add_to_cart_status":0})");
  EXPECT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "1", token)).status, 200);
  EXPECT_EQ(cart_lines(sim).size(), 1u);
}

}  // namespace
}  // namespace kestrion::test
