// Number reading and writing as the store pages and the cart JSON need them.
#include "store/numbers.hpp"

#include "app/ascii.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kestrion::store {
namespace {

using app::is_ascii_digit;

// True when `text` (sign already removed) is digits with an optional point and exponent,
// with at least one digit before the exponent.
bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0, mantissa_digits = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

app::Result<float> parse_f32(std::string_view text) {
  if (text.empty()) return app::Error{"cannot parse float from empty string"};
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (app::ascii_iequals(body, "inf") || app::ascii_iequals(body, "infinity")) return negative ? -inf : inf;
  if (app::ascii_iequals(body, "nan")) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    return negative ? -nan : nan;
  }
  if (!is_decimal_literal(body)) return app::Error{"invalid float literal"};

  float value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it does not fit; strtof rounds to infinity or to
    // zero as wanted. (The program never leaves the "C" locale, so '.' is the decimal point.)
    std::string copy(body);
    value = std::strtof(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return app::Error{"invalid float literal"};
  }
  return negative ? -value : value;
}

std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  // Plain notation for everything a price can be; exponent form only for extreme magnitudes.
  float magnitude = std::fabs(value);
  bool plain = magnitude == 0.0f || (magnitude >= 1e-5f && magnitude < 1e16f);
  char buffer[128];
  auto [end, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                         : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace kestrion::store
