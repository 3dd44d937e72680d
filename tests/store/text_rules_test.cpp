// White-space trimming with the Unicode set, first word, lossy decoding and page charsets.
#include "store/text_rules.hpp"

#include <gtest/gtest.h>

namespace kestrion::store {
namespace {

TEST(TrimWhiteSpace, UsesTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\n\t\r\v\fx\n", "x"},
      {"\xC2\xA0" "TAMSWORTH" "\xC2\xA0\n", "TAMSWORTH"},  // no-break space
      {"\xE3\x80\x80" "x" "\xE2\x80\xAF", "x"},              // ideographic space, narrow no-break space
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},              // zero-width space is not white space
      {"", ""},
      {" \xC2\xA0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << c.text;
}

TEST(FirstWord, StopsAtAnyWhiteSpace) {
  EXPECT_EQ(first_word("3 items"), "3");
  EXPECT_EQ(first_word("\n  12\xC2\xA0items"), "12");
  EXPECT_EQ(first_word("   "), "");
  EXPECT_EQ(first_word("42"), "42");
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");       // truncated 3-byte sequence: one U+FFFD
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy("end\xF0\x9F"), "end\xEF\xBF\xBD");
}

TEST(DecodePageText, FollowsTheContentTypeCharset) {
  EXPECT_EQ(decode_page_text("\xE9t\xE9", "text/html; charset=ISO-8859-1"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(decode_page_text("\x80", "text/html;charset=\"windows-1252\""), "\xE2\x82\xAC");
  EXPECT_EQ(decode_page_text("\xC3\xA9", "text/html; charset=utf-8"), "\xC3\xA9");
  EXPECT_EQ(decode_page_text("\xE9", "text/html"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_page_text("\xE9", ""), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrion::store
