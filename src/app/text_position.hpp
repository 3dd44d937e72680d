// Where a byte offset lies in a text, as the line and column that error messages show.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrion::app {

enum class ColumnUnit {
  bytes,
  characters,  // UTF-8 characters: continuation bytes do not count
};

enum class LineBreaks {
  lf,     // only "\n"
  json5,  // "\n", "\r", "\r\n" (one break), U+2028 and U+2029
};

struct TextPosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1
};

TextPosition text_position(std::string_view text, std::size_t offset, ColumnUnit unit, LineBreaks breaks);

}  // namespace kestrion::app
