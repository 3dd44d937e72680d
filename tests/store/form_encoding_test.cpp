// The WHATWG form serializer: what stays, what is percent-encoded, space as plus.
#include "store/form_encoding.hpp"

#include <gtest/gtest.h>

namespace kestrion::store {
namespace {

// Checks form encoding first on single values and then on a whole body, where field order must
// hold. Encoding works byte by byte, so the two UTF-8 bytes of one accented letter become two
// escapes, "%C3%BC".
TEST(FormEncode, WhatwgSet) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"abcXYZ019*-._", "abcXYZ019*-._"},
      {"a b", "a+b"},
      {"productList[0].qty", "productList%5B0%5D.qty"},
      {"2026-12-16T14:43:53.012500+00:00", "2026-12-16T14%3A43%3A53.012500%2B00%3A00"},
      {"~!'()/?&=+%", "%7E%21%27%28%29%2F%3F%26%3D%2B%25"},
      {"B\xC3\xBC" "ro", "B%C3%BCro"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode_component(c.text), c.expected) << c.text;
}

// Separators inside a value must be escaped, or "p&ss=1" would read as a second field; it becomes
// "p%26ss%3D1".
TEST(FormEncode, KeepsFieldOrder) {
  EXPECT_EQ(form_encode({{"j_username", "demo user"}, {"j_password", "p&ss=1"}, {"CSRFToken", "t/k"}}),
            "j_username=demo+user&j_password=p%26ss%3D1&CSRFToken=t%2Fk");
}

}  // namespace
}  // namespace kestrion::store
