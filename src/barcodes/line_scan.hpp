// The product line the operator types or scans, "code,unit[,quantity]": the page's own rule
// (parseScan in public/scripts.js), so the station refuses exactly what the page refuses.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace kestrion::barcodes {

struct LineScan {
  std::string code, unit;
  std::string quantity;  // the leading digits of the third field, "1" without one; the caller checks its range
};
// Not a barcode, and not a product line either: the reason is the page's text.
struct Refused {
  std::string reason;
};
// Nothing but blanks.
struct Empty {};

using LineRead = std::variant<LineScan, Refused, Empty>;

// Every blank (JavaScript's \s: ASCII blanks and the Unicode spaces, line and paragraph
// separators and the byte order mark, in UTF-8) is removed first, then the text is split at its
// commas.
LineRead read_line(std::string_view text);

// The text without the blanks read_line ignores.
std::string without_blanks(std::string_view text);

}  // namespace kestrion::barcodes
