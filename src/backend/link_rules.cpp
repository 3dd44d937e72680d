// The link rules: plain text checks, no I/O.
#include "backend/link_rules.hpp"

#include "app/ascii.hpp"
#include "barcodes/gs1.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrion::backend {
namespace {

using app::is_ascii_digit;
// Decides by text alone whether a barcode key, a store line, or a link joining the two may be
// kept; each check returns the first reason it finds, or nothing. link_problem runs key_problem,
// then its own range test, then line_problem.
bool is_upper_alnum(char c) { return is_ascii_digit(c) || (c >= 'A' && c <= 'Z'); }

bool has_blank_or_control(std::string_view text) {
  // The cast keeps UTF-8 bytes from 0x80 up out of the match: as a signed char they would be
  // negative and count as blanks.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

}  // namespace

std::optional<std::string> key_problem(std::string_view key) {
  // The first character picks the rule; an empty key fits neither and gets the last message.
  if (!key.empty() && is_ascii_digit(key[0])) {
    if (key.size() != 14 || !std::all_of(key.begin(), key.end(), is_ascii_digit)) {
      return "a GTIN key is 14 digits (a shorter GTIN with leading zeros)";
    }
    if (!barcodes::read_gtin(key, key)) return "the GTIN's check digit is wrong";
    return std::nullopt;
  }
  if (key.starts_with('+')) {
    // The bounds follow from the parts: 4 + 1 + 1 = 6 and 4 + 18 + 1 = 23, so "+A123B1" is the
    // shortest form.
    const std::string_view rest = key.substr(1);
    // Labeler (4) + product (1..18) + unit of measure (1).
    if (rest.size() < 6 || rest.size() > 23 || !std::all_of(rest.begin(), rest.end(), is_upper_alnum) ||
        !(rest[0] >= 'A' && rest[0] <= 'Z') || !is_ascii_digit(rest.back())) {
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

std::optional<std::string> link_problem(const journal::Link& link) {
  if (auto problem = key_problem(link.key)) return problem;
  if (link.quantity < 1) return std::string("the quantity is at least 1");
  // Must come before the cast below, which would turn 4294967297 into 1.
  if (link.quantity > UINT32_MAX) return std::string("the quantity is at most 4294967295");
  return line_problem(store::CartLine{link.product_code, link.unit, static_cast<std::uint32_t>(link.quantity)});
}

}  // namespace kestrion::backend
