// Line and column counting.
#include "app/text_position.hpp"

namespace kestrion::app {

TextPosition text_position(std::string_view text, std::size_t offset, ColumnUnit unit, LineBreaks breaks) {
  TextPosition at;
  const bool json5 = breaks == LineBreaks::json5;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool line_break = c == '\n';
    if (json5 && c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // the "\n" ends the line
      line_break = true;
    }
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9; their other two bytes are continuation bytes.
    if (json5 && c == 0xE2 && text.substr(i + 1, 2).size() == 2 && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      line_break = true;
    }
    if (line_break) {
      ++at.line;
      at.column = 1;
    } else if (unit == ColumnUnit::bytes || (c & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

}  // namespace kestrion::app
