// The add-to-cart post's form and headers.
#include "store/add_to_cart_form.hpp"

#include <gtest/gtest.h>

namespace kestrion::store {
namespace {

// The unit "E A" and the token "tok+/=" are chosen so that encoding shows: the space becomes "+",
// and "+", "/" and "=" become %2B, %2F and %3D. The brackets in the field names are encoded too,
// while the dots stay.
TEST(AddToCartForm, FieldsInOrderAndEncoded) {
  auto form = add_to_cart_form({"84-1008EA", "E A", 7}, "2026-12-16T14:43:53.012500+00:00", "tok+/=");
  EXPECT_EQ(form_encode(form),
            "productList%5B0%5D.qty=7&productList%5B0%5D.productCode=84-1008EA&productList%5B0%5D.unit=E+A"
            "&productList%5B0%5D.addedDate=2026-12-16T14%3A43%3A53.012500%2B00%3A00&CSRFToken=tok%2B%2F%3D");
  // The readable form description has to leave the raw token out.
  EXPECT_EQ(describe_form(form).find("tok+/="), std::string::npos);
}

// Headers are compared as an ordered list, so moving one fails the test just as a wrong value
// does.
TEST(AddToCartHeaders, FourteenInOrderWithPlainFormTypeOnTheWire) {
  auto built = add_to_cart_headers("https://127.0.0.1:9443", "https://127.0.0.1:9443/p/84-1008EA",
                                    "JSESSIONID=s1; ROUTEID=r1;");
  HeaderList expected = {
      {"host", "127.0.0.1:9443"},
      {"user-agent", "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0"},
      {"accept", "*/*"},
      {"accept-language", "en-US,en;q=0.5"},
      {"accept-encoding", "gzip, deflate, br"},
      {"content-type", "application/x-www-form-urlencoded; charset=UTF-8"},
      {"x-requested-with", "XMLHttpRequest"},
      {"origin", "https://127.0.0.1:9443"},
      {"connection", "keep-alive"},
      {"referer", "https://127.0.0.1:9443/p/84-1008EA"},
      {"cookie", "JSESSIONID=s1; ROUTEID=r1;"},
      {"sec-fetch-dest", "empty"},
      {"sec-fetch-mode", "cors"},
      {"sec-fetch-site", "same-origin"},
  };
  EXPECT_EQ(built, expected);
  auto sent = headers_as_sent(built);
  // Index 5 is content-type, the one entry that headers_as_sent changes: it loses ";
  // charset=UTF-8". Adding a header before it means moving this index.
  expected[5].second = "application/x-www-form-urlencoded";
  EXPECT_EQ(sent, expected);
  // The log line never shows the cookie values.
  std::string logged = describe_headers(built);
  // "s1" is the JSESSIONID value given above.
  EXPECT_EQ(logged.find("s1"), std::string::npos);
  EXPECT_NE(logged.find("x-requested-with: XMLHttpRequest"), std::string::npos);
}

}  // namespace
}  // namespace kestrion::store
