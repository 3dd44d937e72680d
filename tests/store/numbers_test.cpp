// Number reading (counts and quantities, the one rule of app/decimal.hpp; prices) and the cart
// JSON float form.
#include "store/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrion::store {
namespace {

// Covers strict number reading and the float text used in the cart JSON. Both readers must consume
// the whole text, so a space or other stray character on either side is a failure. The last test
// feeds format_f32 output back into parse_f32, which ties the two together.
TEST(ParseU32, AcceptsDigitsWithOptionalPlus) {
  // The upper bound is exact: 4294967295 is the largest 32-bit value, and one more is rejected
  // instead of wrapping to 0.
  struct Case {
    const char* text;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {"0", 0u},           {"7", 7u},          {"+5", 5u},          {"005", 5u},       {"4294967295", 4294967295u},
      {"4294967296", {}},  {"", {}},           {"+", {}},           {"++1", {}},       {"-1", {}},
      {" 1", {}},          {"1 ", {}},         {"1.0", {}},         {"1e3", {}},       {"0x10", {}},
      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::parse_u32(c.text), c.expected) << c.text;
}

TEST(ParseF32, ReadsDecimalAndSpecialWords) {
  // Exact comparison is intended, since the literals round the same way. 16777217 lies halfway
  // between the floats 16777216 and 16777218, and the tie goes to the even one, 16777216.
  struct Case {
    const char* text;
    float expected;
  } cases[] = {
      {"1234.50", 1234.5f}, {"19.99", 19.99f}, {"-2.5", -2.5f}, {"+2.5", 2.5f}, {"1.", 1.0f},   {".5", 0.5f},
      {"1e3", 1000.0f},     {"1E-2", 0.01f},   {"2.5e+1", 25.0f}, {"007", 7.0f}, {"0", 0.0f},
      // Rounded to the nearest 32-bit value, not truncated.
      {"0.1", 0.1f},        {"16777217", 16777216.0f},
  };
  for (const auto& c : cases) {
    auto value = parse_f32(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    EXPECT_EQ(*value, c.expected) << c.text;
  }
}

TEST(ParseF32, InfinityNanAndOutOfRange) {
  // A number too large for a float, such as 1e39, is accepted as infinity and is not an error.
  for (const char* text : {"inf", "INF", "Infinity", "+infinity", "1e39"}) {
    auto value = parse_f32(text);
    ASSERT_TRUE(value.ok()) << text;
    EXPECT_TRUE(std::isinf(*value) && *value > 0) << text;
  }
  EXPECT_TRUE(std::isinf(*parse_f32("-inf")) && *parse_f32("-inf") < 0);
  // NaN never equals itself, so these need isnan instead of a comparison.
  for (const char* text : {"nan", "NaN", "-NAN"}) EXPECT_TRUE(std::isnan(*parse_f32(text))) << text;
  // Too small for even the smallest subnormal float, so it becomes zero and still counts as
  // success.
  EXPECT_EQ(*parse_f32("1e-50"), 0.0f);
}

TEST(ParseF32, RejectsAnythingAroundTheNumber) {
  // The no-break space literal is split from the "1" because the hex escape would otherwise take
  // that digit in as well.
  for (const char* text : {"", " 1", "1 ", "1,234.50", "$5", "1.2.3", "e5", ".", "-", "1e", "1e+", "0x1p3", "nan(1)",
                           "infinit", "1_000", "\xC2\xA0" "1"}) {
    EXPECT_FALSE(parse_f32(text).ok()) << text;
  }
  EXPECT_EQ(parse_f32("").error().message, "cannot parse float from empty string");
  EXPECT_EQ(parse_f32("abc").error().message, "invalid float literal");
}

TEST(FormatF32, ShortestRoundTripWithWholeValueMarker) {
  // Whole values get ".0" unless they are written with an exponent, so 100000 gives "100000.0" but
  // 1e20 stays "1e+20". JSON has no infinity or NaN, so those become "null".
  struct Case {
    float value;
    const char* expected;
  } cases[] = {
      {12.0f, "12.0"},   {0.0f, "0.0"},        {1234.5f, "1234.5"}, {19.99f, "19.99"}, {0.1f, "0.1"},
      {-3.0f, "-3.0"},   {100000.0f, "100000.0"}, {16777216.0f, "16777216.0"},
      {1e20f, "1e+20"}, {std::numeric_limits<float>::infinity(), "null"}, {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.expected) << c.expected;
  // Whatever is written reads back as the same value.
  for (float v : {3.4028235e38f, 1.0e-7f, 123456.79f, 0.3f}) EXPECT_EQ(*parse_f32(format_f32(v)), v);
}

}  // namespace
}  // namespace kestrion::store
