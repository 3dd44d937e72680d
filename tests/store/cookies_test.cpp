// The cookie jar read-out: which stored cookies a URL gets, and the session cookie split rule.
#include "store/cookies.hpp"

#include <gtest/gtest.h>

namespace kestrion::store {
namespace {

// Checks the cookie text rules on fixed strings: splitting a header into pairs, parsing jar lines,
// choosing the cookies for a URL and writing the session header. The filter test builds its jar
// with parse_cookie_line, so a parser fault shows up there too. The current time is passed in as a
// number, which keeps the expiry cases independent of the clock.
TEST(ReadCookiePairs, KeepsOnlyPiecesWithExactlyOneEquals) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"JSESSIONID=abc; ROUTEID=.1; extra=a=b", {{"JSESSIONID", "abc"}, {"ROUTEID", ".1"}}},
      {"ROUTEID=x=y; JSESSIONID=abc", {{"JSESSIONID", "abc"}}},
      {"a=1; a=2", {{"a", "2"}}},  // the later piece wins
      {"flag; b=", {{"b", ""}}},
      {"a=1;b=2", {}},  // split only at "; ": one piece with two "="
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_cookie_pairs(c.text), c.expected) << c.text;
}

TEST(ParseCookieLine, ReadsNetscapeLinesIncludingHttpOnly) {
  // The "#HttpOnly_" prefix has to be recognised before "#" is taken as a comment, or this cookie
  // would be lost. Unlike read_cookie_pairs, this parser keeps a value that contains "=".
  auto cookie = parse_cookie_line("#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tJSESSIONID\tabc=def");
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->domain, "127.0.0.1");
  EXPECT_FALSE(cookie->include_subdomains);
  EXPECT_TRUE(cookie->secure);
  EXPECT_EQ(cookie->name, "JSESSIONID");
  EXPECT_EQ(cookie->value, "abc=def");
  EXPECT_FALSE(parse_cookie_line("# Netscape HTTP Cookie File"));
  EXPECT_FALSE(parse_cookie_line("broken\tline"));
}

TEST(CookieHeaderFor, FiltersByHostPathSecureAndExpiry) {
  auto line = [](const char* text) { return *parse_cookie_line(text); };
  std::vector<StoredCookie> jar = {
      line("store.example\tFALSE\t/\tFALSE\t0\tJSESSIONID\tabc"),
      line("store.example\tFALSE\t/cart\tFALSE\t0\tdeep\t1"),
      line(".example\tTRUE\t/\tFALSE\t0\twide\t2"),
      line("other.example\tFALSE\t/\tFALSE\t0\tforeign\t3"),
      line("store.example\tFALSE\t/\tFALSE\t100\texpired\t4"),
      line("store.example\tFALSE\t/\tTRUE\t0\tsecure\t5"),
      line("store.example\tFALSE\t/carts\tFALSE\t0\tprefix\t6"),
  };
  // At time 1000 the cookie that expires at 100 is left out, while an expiry of 0 never runs out.
  // "/cart" and "/carts" do not cover the path "/".
  EXPECT_EQ(cookie_header_for(jar, "https://store.example/", 1000), "JSESSIONID=abc; wide=2; secure=5");
  EXPECT_EQ(cookie_header_for(jar, "http://store.example/", 1000), "JSESSIONID=abc; wide=2");
  // "/cart" covers "/cart/x" but "/carts" does not, since a path matches only at a slash. The
  // longer path goes first, ahead of jar order.
  EXPECT_EQ(cookie_header_for(jar, "https://store.example/cart/x", 1000),
            "deep=1; JSESSIONID=abc; wide=2; secure=5");
  EXPECT_EQ(cookie_header_for(jar, "https://store.example/", 50), "JSESSIONID=abc; wide=2; expired=4; secure=5");
  // The host ends in the text "store.example" but is not that host, so only the cookie that
  // includes subdomains of "example" is sent.
  EXPECT_EQ(cookie_header_for(jar, "https://notstore.example/", 1000), "wide=2");
}

TEST(SessionCookieHeader, EndsWithASemicolon) {
  EXPECT_EQ(session_cookie_header("limited_jsessionid", "limited_routeid"),
            "JSESSIONID=limited_jsessionid; ROUTEID=limited_routeid;");
}

}  // namespace
}  // namespace kestrion::store
