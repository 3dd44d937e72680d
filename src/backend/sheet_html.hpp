// The printable HTML sheet of QR codes: head, one block per cart line, close. Pure text.
#pragma once

#include "backend/sheet_lines.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrion::backend {

// The text a line's QR code carries: "{code},{unit},1".
std::string qr_text(const SheetLine& line);

// The 510-byte head and the 14-byte close.
std::string_view sheet_head();
std::string_view sheet_close();

// Appends the item block of line `index` (image "qrcode_{index}.png").
void append_item_block(std::string& out, const SheetLine& line, std::size_t index);

// Appends `text` with & < > " escaped.
void append_escaped(std::string& out, std::string_view text);

}  // namespace kestrion::backend
