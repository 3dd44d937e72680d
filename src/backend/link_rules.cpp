// The link rules: plain text checks, no I/O.
#include "backend/link_rules.hpp"

#include <algorithm>

namespace kestrion::backend {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z'); }

// GS1 mod-10: from the right, weights 3, 1, 3, ... over the digits before the check digit.
bool gtin_check_digit_ok(std::string_view digits) {
  int sum = 0;
  int weight = 3;
  for (std::size_t i = digits.size() - 1; i-- > 0;) {
    sum += (digits[i] - '0') * weight;
    weight = 4 - weight;
  }
  return (10 - sum % 10) % 10 == digits.back() - '0';
}

bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

}  // namespace

std::optional<std::string> key_problem(std::string_view key) {
  if (!key.empty() && is_digit(key[0])) {
    if (key.size() != 14 || !std::all_of(key.begin(), key.end(), is_digit)) {
      return "a GTIN key is 14 digits (a shorter GTIN with leading zeros)";
    }
    if (!gtin_check_digit_ok(key)) return "the GTIN's check digit is wrong";
    return std::nullopt;
  }
  if (key.starts_with('+')) {
    const std::string_view rest = key.substr(1);
    // Labeler (4) + product (1..18) + unit of measure (1).
    if (rest.size() < 6 || rest.size() > 23 || !std::all_of(rest.begin(), rest.end(), is_upper_alnum) ||
        !(rest[0] >= 'A' && rest[0] <= 'Z') || !is_digit(rest.back())) {
      return "an HIBC key is +, the labeler code, the product number and the unit-of-measure digit";
    }
    return std::nullopt;
  }
  return "the key is neither a GTIN of 14 digits nor an HIBC key starting with +";
}

std::optional<std::string> line_problem(const store::CartLine& line) {
  if (line.product_code.empty()) return "empty product code";
  if (line.unit.empty()) return "empty unit";
  if (has_blank_or_control(line.product_code) || has_blank_or_control(line.unit)) {
    return "a product code or unit holds no blanks";
  }
  if (line.quantity < 1) return "the quantity is at least 1";
  return std::nullopt;
}

}  // namespace kestrion::backend
