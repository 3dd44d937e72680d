// The JSON5 reader: tables of accepted texts with their JSON meaning, and of refused texts.
#include "app/json5.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace kestrion::app {
namespace {

// Each text must parse to the same value as its strict JSON partner, which Boost.JSON reads, so
// the expected side does not depend on the parser under test.
TEST(Json5, AcceptsTheJson5Syntax) {
  struct Case {
    std::string json5;
    std::string json;  // the same value in strict JSON
  };
  // Some literals are split after a hex escape because C++ would take following letters such as
  // "be" or "c" as further hex digits of it. Rows worth knowing: a repeated key keeps its last
  // value, an unknown escape such as \c yields the character itself, and a backslash before a line
  // break, CRLF included, removes both from the string.
  const Case cases[] = {
      // plain JSON stays JSON
      {R"({"a": [1, -2, 3.5, true, false, null, "x"]})", R"({"a": [1, -2, 3.5, true, false, null, "x"]})"},
      {"  42  ", "42"},
      {"[]", "[]"},
      {"{}", "{}"},
      // comments
      {"// line comment\n{a: 1} // after", R"({"a": 1})"},
      {"/* block\n comment */ [1, /* inside */ 2]", "[1, 2]"},
      {"{a: 1 /* ** */}", R"({"a": 1})"},
      // trailing commas
      {"[1, 2, ]", "[1, 2]"},
      {"{a: 1, b: {c: 2,},}", R"({"a": 1, "b": {"c": 2}})"},
      // keys
      {"{$id_1: 1, _x: 2, camelCase: 3}", R"({"$id_1": 1, "_x": 2, "camelCase": 3})"},
      {"{null: 1, true: 2, Infinity: 3}", R"({"null": 1, "true": 2, "Infinity": 3})"},
      {"{'single': 1, \"double\": 2}", R"({"single": 1, "double": 2})"},
      {"{\\u0061b: 1}", R"({"ab": 1})"},
      {"{\xC3\xBC" "ber: 1}", "{\"\xC3\xBC" "ber\": 1}"},
      {"{a: 1, a: 2}", R"({"a": 2})"},
      // strings
      {R"('it\'s "quoted"')", R"("it's \"quoted\"")"},
      {R"("single ' inside")", R"("single ' inside")"},
      {R"('\b\f\n\r\t\v\0\\\/')", R"("\b\f\n\r\t\u000b\u0000\\/")"},
      {R"('\x41\u0042\u00e9')", "\"AB\xC3\xA9\""},
      {R"('\uD83D\uDE00')", "\"\xF0\x9F\x98\x80\""},
      {R"('\a\c\%')", R"("ac%")"},
      {"'line \\\ncontinued'", R"("line continued")"},
      {"'crlf \\\r\ncontinued'", R"("crlf continued")"},
      {"'separator \\\xE2\x80\xA8" "continued'", R"("separator continued")"},
      {"'raw \xE2\x80\xA8 separator'", "\"raw \xE2\x80\xA8 separator\""},
      {"'raw\ttab'", R"("raw\ttab")"},
      // numbers
      {"0x1F", "31"},
      {"0XaBc", "2748"},
      {"-0xff", "-255"},
      {"+1", "1"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"-.5e1", "-5.0"},
      {"1e3", "1000.0"},
      {"1E-2", "0.01"},
      {"0", "0"},
      {"0.0", "0.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"-0x8000000000000000", "-9223372036854775808"},
      // white space beyond ASCII: NBSP, BOM, line and paragraph separators, ideographic space
      {"\xC2\xA0\xEF\xBB\xBF{a:\xE2\x80\xA8" "1}\xE2\x80\xA9\xE3\x80\x80", R"({"a": 1})"},
      {"\v\f[1]\r\n", "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json5);
    auto parsed = parse_json5(c.json5);
    // Stops the test at the first refused text, because the comparison below reads the parsed
    // value.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // Boost.JSON does not hold an integer equal to a double, so the number's kind is checked too:
    // "5." has to match 5.0 and "1e3" has to match 1000.0, while "0x1F" must be an integer.
    EXPECT_EQ(*parsed, boost::json::parse(c.json)) << boost::json::serialize(*parsed);
  }
}

// Integers take the first kind that holds them: int64, then uint64, then double. A point or an
// exponent makes a double even when the value is whole.
TEST(Json5, NumberKindsAndNonFiniteValues) {
  EXPECT_TRUE(parse_json5("7")->is_int64());
  EXPECT_TRUE(parse_json5("7.")->is_double());
  EXPECT_TRUE(parse_json5("18446744073709551615")->is_uint64());
  // 1e20 is above the uint64 maximum of about 1.8e19, so the digits are read as a double instead
  // of being refused.
  EXPECT_EQ(parse_json5("99999999999999999999")->as_double(), 1e20);
  // A 1 and sixteen hex zeros is 2^64, one more than uint64 can hold, and a double represents it
  // exactly.
  EXPECT_EQ(parse_json5("0x10000000000000000")->as_double(), 18446744073709551616.0);
  EXPECT_EQ(parse_json5("Infinity")->as_double(), INFINITY);
  EXPECT_EQ(parse_json5("+Infinity")->as_double(), INFINITY);
  EXPECT_EQ(parse_json5("-Infinity")->as_double(), -INFINITY);
  // A number too large for a double becomes an infinity with its sign, and one too small becomes
  // zero; neither is a syntax error.
  EXPECT_EQ(parse_json5("1e999")->as_double(), INFINITY);
  EXPECT_EQ(parse_json5("-1e999")->as_double(), -INFINITY);
  EXPECT_EQ(parse_json5("1e-999")->as_double(), 0.0);
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(parse_json5("NaN")->as_double()));
  EXPECT_TRUE(std::isnan(parse_json5("-NaN")->as_double()));
}

TEST(Json5, EscapedNulStaysInTheString) {
  // The raw literal hands the parser the escapes as written, not NUL bytes.
  auto parsed = parse_json5(R"("a\0b\u0000")");
  ASSERT_TRUE(parsed.ok());
  // The length 4 is given because a string built from the bare literal would end at the first NUL,
  // leaving just "a".
  EXPECT_EQ(std::string(parsed->as_string()), std::string("a\0b\0", 4));
}

TEST(Json5, RefusesInvalidTextWithItsPosition) {
  struct Case {
    std::string json5;
    std::string expected;  // a part of the message
  };
  const Case cases[] = {
      {"", "line 1, column 1: unexpected end of input"},
      {"   // only a comment", "unexpected end of input"},
      {"{a: 1} x", "line 1, column 8: unexpected 'x' after the value"},
      {"{a: 1}}", "column 7: unexpected '}' after the value"},
      {"[1 2]", "column 4: expected ',' or ']'"},
      {"[1,,]", "column 4: unexpected ','"},
      {"[,]", "column 2: unexpected ','"},
      {"{,}", "column 2: unexpected ',', expected a property name"},
      {"{a 1}", "column 4: expected ':'"},
      {"{a: 1 b: 2}", "column 7: expected ',' or '}'"},
      {"{1a: 2}", "column 2: unexpected '1', expected a property name"},
      {"{a-b: 1}", "column 3: expected ':'"},
      {"{\\u0031: 1}", "escape is not an identifier character"},
      {"[1", "unexpected end of input, expected ',' or ']'"},
      {"{a: 1", "unexpected end of input, expected ',' or '}'"},
      {"'abc", "column 1: unterminated string"},
      {"\"abc\\", "unterminated string"},
      {"'a\nb'", "line 1, column 3: line break inside a string"},
      {"'a\rb'", "line break inside a string"},
      {R"('\1')", "digit escapes"},
      {R"('\01')", "octal escapes"},
      {R"('\xZZ')", "expected 2 hex digits"},
      {R"('\u12')", "expected 4 hex digits"},
      {R"('\uD800')", "unpaired surrogate"},
      {R"('\uD800\u0041')", "unpaired surrogate"},
      {R"('\uDC00')", "unpaired surrogate"},
      {"01", "column 1: leading zeros"},
      {"-012", "column 2: leading zeros"},
      {"0x", "no hex digits"},
      {"0xG", "no hex digits"},
      {".", "invalid number"},
      {"-", "invalid number"},
      {"+-1", "invalid number"},
      {"1e", "exponent without digits"},
      {"1e+", "exponent without digits"},
      {"1.2.3", "column 4: unexpected '.' after a number"},
      {"12abc", "column 3: unexpected 'a' after a number"},
      {"Infinityx", "after a number"},
      {"Inf", "invalid number"},
      {"nan", "unexpected word 'nan'"},
      {"undefined", "unexpected word 'undefined'"},
      {"True", "unexpected word 'True'"},
      {"/* never closed", "column 1: unterminated block comment"},
      {"/ 1", "unexpected '/'"},
      {"\"\xFF\"", "not valid UTF-8"},
      {"{\n  a: 1,\n  b: ?\n}", "line 3, column 6: unexpected '?'"},
      {"{\r\n  a: ?}", "line 2, column 6"},
      {"'\xC3\xA9\xC3\xA9' x", "line 1, column 6"},
      {"\x01", "unexpected U+0001"},
      {std::string(300, '['), "nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json5);
    auto parsed = parse_json5(c.json5);
    // The streamed text is evaluated only when the assertion fails, which is when a parsed value
    // exists to be printed.
    ASSERT_FALSE(parsed.ok()) << boost::json::serialize(*parsed);
    // Searching backwards from position 0 can match only at the start, so this requires the
    // message to begin with the prefix.
    EXPECT_EQ(parsed.error().message.rfind("JSON5 syntax error", 0), 0u) << parsed.error().message;
    EXPECT_NE(parsed.error().message.find(c.expected), std::string::npos) << parsed.error().message;
  }
}

TEST(Json5, NestingUpToTheLimitIsAccepted) {
  // 256 nested arrays, the innermost empty, are exactly at the limit; the table above has 300
  // opening brackets refused for their depth rather than for being unclosed.
  std::string text = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(parse_json5(text).ok());
}

}  // namespace
}  // namespace kestrion::app
