// The simulator's pure parts: money text, form and cookie reading, Accept-Encoding, pages, catalogue.
#include "store_sim/cart_page.hpp"
#include "store_sim/content_encoding.hpp"
#include "store_sim/form_fields.hpp"
#include "store_sim/html_query.hpp"
#include "store_sim/html_text.hpp"
#include "store_sim/options.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrion::store_sim {
namespace {

// Calls the simulator's building blocks directly, without starting the program or opening a
// socket. Most tests run a table of inputs against expected results, with the edge cases written
// out as rows. The cart tests price lines against the built-in catalogue, and one renders a whole
// page and reads it back through the HTML reader. The option tests pass in their own environment
// lookup, so the variables of the machine running them play no part.
TEST(StoreSimText, FormatsMoneyWithThousandsSeparators) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {0, "$0.00"}, {5, "$0.05"}, {1250, "$12.50"}, {100000, "$1,000.00"}, {123450, "$1,234.50"},
      {123456789, "$1,234,567.89"}, {-300, "-$3.00"}, {99999, "$999.99"}};
  for (const auto& [cents, text] : cases) EXPECT_EQ(format_money(cents), text) << cents;
}

// The ampersand must be escaped just once: replacing it after the other characters would also
// change the ampersands of the entities already written.
TEST(StoreSimText, EscapesMarkup) { EXPECT_EQ(escape_html(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"); }

TEST(StoreSimForms, DecodesFormBodies) {
  // A plus sign becomes a space, and a name without an equals sign gets an empty value. Broken
  // escapes stay as they are: %zz has no hex digits and %4 is cut short.
  const Fields f = parse_form("productList%5B0%5D.qty=2&name=a+b%21&empty=&bare&bad=%zz%4&=v");
  const Fields expected{{"productList[0].qty", "2"}, {"name", "a b!"}, {"empty", ""}, {"bare", ""},
                        {"bad", "%zz%4"},           {"", "v"}};
  EXPECT_EQ(f, expected);
}

TEST(StoreSimForms, ReadsCookieHeaders) {
  const Fields expected{{"JSESSIONID", "abc"}, {"ROUTEID", ".1"}, {"x", "a=b"}};
  // Only the first equals sign splits, so x=a=b gives x the value a=b. Unlike a bare name in a
  // form body, junk without an equals sign is dropped.
  EXPECT_EQ(parse_cookies("JSESSIONID=abc; ROUTEID=.1;  x=a=b; junk;"), expected);
  EXPECT_TRUE(parse_cookies("").empty());
}

TEST(StoreSimEncoding, ReadsAcceptEncoding) {
  struct Case {
    const char* header;
    const char* coding;
    bool accepted;
  };
  // A zero weight refuses a coding in any spelling, 0 or 0.000, and the star stands for codings
  // not named, so "*;q=0, gzip" refuses deflate. Names match whole and without regard to case; an
  // empty header accepts no gzip.
  for (const Case& c : {Case{"gzip, deflate, br", "gzip", true}, Case{"gzip, deflate, br", "deflate", true},
                        Case{"GZIP", "gzip", true}, Case{"gzip;q=0", "gzip", false}, Case{"gzip; q=0.000", "gzip", false},
                        Case{"gzip;q=0.5", "gzip", true}, Case{"*", "deflate", true}, Case{"*;q=0, gzip", "deflate", false},
                        Case{"", "gzip", false}, Case{"identity", "gzip", false}, Case{"xgzip", "gzip", false}}) {
    EXPECT_EQ(accepts_encoding(c.header, c.coding), c.accepted) << c.header << " / " << c.coding;
  }
}

TEST(StoreSimPages, SampleCartOfFiveHundredLinesIsAboutOneAndAHalfMegabytes) {
  PageContext ctx{.logged_in = true, .user_name = "demo", .csrf_token = "0b7d6c1e-2f4a-4c1b-9d3e-5a6f7b8c9d0e"};
  const std::string page = render_cart_page(make_sample_cart(500), Catalogue::builtin(), ctx);
  // The bounds allow about 2,400 to 3,800 bytes for each of the 500 lines, so moderate changes to
  // the line markup still pass.
  EXPECT_GT(page.size(), 1'200'000u);
  EXPECT_LT(page.size(), 1'900'000u);
  kestrion::test::HtmlDocument doc(page);
  EXPECT_EQ(doc.select(".item__list--item").size(), 500u);
  EXPECT_EQ(doc.select(".js-update-entry-quantity-input").size(), 500u);
}

TEST(StoreSimPages, TotalsSaturateInsteadOfOverflowing) {
  // Half the maximum is 2^63 - 1. Two such quantities add up to 2^64 - 2, which still fits, so it
  // takes the third line to overflow the item count.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 2;
  const std::vector<CartLine> lines{{"84-1008EA", "CS", huge, ""}, {"84-1008EA", "CS", huge, ""},
                                    {"84-1008EA", "CS", huge, ""}};
  const CartTotals t = cart_totals(lines, Catalogue::builtin());
  EXPECT_EQ(t.item_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(t.cents, std::numeric_limits<std::int64_t>::max());
  // The quantity alone equals the largest signed 64-bit number, so one line overflows at any unit
  // price above one cent.
  EXPECT_EQ(price_line(lines[0], Catalogue::builtin()).total_cents, std::numeric_limits<std::int64_t>::max());
}

TEST(StoreSimCatalogue, ReadsJsonAndExplainsProblems) {
  std::string error;
  auto ok = Catalogue::from_json(R"([{"code":"A1","name":"N","manufacturer":"M","units":[{"unit":"EA","price":12.5},{"unit":"BX","description":"Box","price":100}]}])", error);
  ASSERT_TRUE(ok) << error;
  ASSERT_NE(ok->find("A1"), nullptr);
  // Prices are read in dollars and kept in cents, so 12.5 becomes 1250. This unit has no
  // description, which is therefore optional.
  EXPECT_EQ(ok->find("A1")->find_unit("EA")->cents, 1250);
  EXPECT_EQ(ok->find("A1")->find_unit("BX")->cents, 10000);
  for (const char* bad : {"{}", "[1]", R"([{"code":"A"}])", R"([{"code":"A","name":"N","manufacturer":"M","units":[]}])",
                          R"([{"code":"A","name":"N","manufacturer":"M","units":[{"unit":"EA","price":-1}]}])", "nope"}) {
    // The string is shared by all rounds; without clearing it, an old message would pass for a new
    // one.
    error.clear();
    EXPECT_FALSE(Catalogue::from_json(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(StoreSimCatalogue, BuiltinCatalogueIsConsistent) {
  const auto& products = Catalogue::builtin().products();
  EXPECT_GE(products.size(), 12u);
  for (const auto& p : products) {
    EXPECT_FALSE(p.units.empty()) << p.code;
    // Compares addresses, not contents: for a repeated code, find can return only one of the
    // entries, and the check fails for the other.
    EXPECT_EQ(Catalogue::builtin().find(p.code), &p) << "duplicate code " << p.code;
    for (const auto& u : p.units) EXPECT_GT(u.cents, 0) << p.code << " " << u.unit;
  }
  EXPECT_NE(Catalogue::builtin().find("84-1008EA"), nullptr);
}

TEST(StoreSimOptions, DefaultsEnvironmentAndCommandLine) {
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "STORE_SIM_USER") return "env-user";
    return std::nullopt;
  };
  auto parsed = parse_options({}, env);
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  EXPECT_EQ(std::get<Options>(parsed).user, "env-user");
  EXPECT_EQ(std::get<Options>(parsed).password, "demo1234");
  EXPECT_EQ(std::get<Options>(parsed).effective_port(), 9080);
  EXPECT_FALSE(std::get<Options>(parsed).add_unknown_codes);

  parsed = parse_options({"--user", "cli", "--tls-dir", "d"}, env);
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  EXPECT_EQ(std::get<Options>(parsed).user, "cli");
  // No port was given, so the TLS directory alone moves the default from 9080 to 9443.
  EXPECT_EQ(std::get<Options>(parsed).effective_port(), 9443);

  parsed = parse_options({"--port", "0"}, env);
  // An explicit 0 must be kept and not mistaken for "no port given".
  EXPECT_EQ(std::get<Options>(parsed).effective_port(), 0);

  parsed = parse_options({"--unknown-codes", "add"}, env);
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  EXPECT_TRUE(std::get<Options>(parsed).add_unknown_codes);
  // When an option is repeated, the last value wins.
  parsed = parse_options({"--unknown-codes", "add", "--unknown-codes", "refuse"}, env);
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  EXPECT_FALSE(std::get<Options>(parsed).add_unknown_codes);
  // The values are case-sensitive, and a refusal comes back as the message in place of the
  // options.
  parsed = parse_options({"--unknown-codes", "ADD"}, env);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed), "option --unknown-codes takes refuse or add, not: ADD");
}

}  // namespace
}  // namespace kestrion::store_sim
