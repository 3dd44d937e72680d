// The page's product-line rule.
#include "barcodes/line_scan.hpp"

#include <vector>

namespace kestrion::barcodes {
namespace {

// Length of the blank that starts at text[i], 0 if none. JavaScript's \s outside ASCII: U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
std::size_t blank_at(std::string_view text, std::size_t i) {
  // Past the end this gives 0, which equals none of the bytes tested below, so a sequence cut
  // short at the end of the text is no blank. The cast keeps bytes from 0x80 up from turning
  // negative where char is signed.
  const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  const unsigned b0 = byte(0);
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 == 0xC2 && byte(1) == 0xA0) return 2;
  if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
  if (b0 == 0xE2 && byte(1) == 0x80) {
    const unsigned b2 = byte(2);
    // The last byte picks the character: 0x80 to 0x8A are U+2000 to U+200A, while 0x8B, the zero
    // width space U+200B, stays in the text.
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
  }
  if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
  if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  if (b0 == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return 3;
  return 0;
}

}  // namespace

std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = blank_at(text, i)) {
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Blanks inside a field vanish too: "A 1 , box, 2" is split as "A1,box,2".
LineRead read_line(std::string_view text) {
  const std::string compact = without_blanks(text);
  if (compact.empty()) return Empty{};
  // These are views into compact, so compact must outlive them; the result at the end takes
  // copies.
  std::vector<std::string_view> fields;
  std::string_view rest = compact;
  for (;;) {
    auto comma = rest.find(',');
    // At the last field comma is npos and substr takes all that is left, so "A,box," gives three
    // fields, the third empty.
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() < 2) return Refused{"no comma: a scan is code,unit or code,unit,quantity"};
  if (fields.size() > 3) return Refused{"more than three fields"};
  if (fields[0].empty()) return Refused{"empty product code"};
  if (fields[1].empty()) return Refused{"empty unit"};
  std::string quantity = "1";
  // An empty third field counts as none: "A,box," keeps the quantity "1".
  if (fields.size() == 3 && !fields[2].empty()) {
    const std::string_view q = fields[2];
    std::size_t digits = 0;
    while (digits < q.size() && q[digits] >= '0' && q[digits] <= '9') ++digits;
    if (digits == 0) return Refused{"the quantity does not begin with a digit"};
    // What follows the digits is dropped and leading zeros stay: "12pcs" gives "12", "007" gives
    // "007". It remains text, so a long run of digits cannot overflow here.
    quantity = std::string(q.substr(0, digits));
    // A line of nothing would reach the store and come back as if added.
    if (quantity.find_first_not_of('0') == std::string::npos) return Refused{"the quantity is 0"};
  }
  return LineScan{std::string(fields[0]), std::string(fields[1]), std::move(quantity)};
}

}  // namespace kestrion::barcodes
