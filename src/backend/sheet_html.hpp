// The printable HTML sheet of QR codes: head, one block per cart line, close. Pure text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::backend {

// One cart line as received: product code, unit, quantity (the quantity is never shown).
struct SheetLine {
  std::string_view product_code;
  std::string_view unit;
  std::string_view quantity;
};

// Consecutive triples of the comma-separated values; a final group of one or two is dropped.
std::vector<SheetLine> split_sheet_lines(std::string_view cart_lines);

// The text a line's QR code carries: "{code},{unit},1".
std::string qr_text(const SheetLine& line);

// The 510-byte head and the 14-byte close.
std::string_view sheet_head();
std::string_view sheet_close();

// Appends the item block of line `index` (image "qrcode_{index}.png").
void append_item_block(std::string& out, const SheetLine& line, std::size_t index);

// Appends `text` with & < > " escaped.
void append_escaped(std::string& out, std::string_view text);

// The whole sheet for the given lines.
std::string sheet_html(const std::vector<SheetLine>& lines);

}  // namespace kestrion::backend
