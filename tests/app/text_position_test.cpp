// Line and column of a byte offset under the two column units and the two line-break rules.
#include "app/text_position.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion::app {
namespace {

TEST(TextPosition, CountsLinesAndColumnsByTheChosenRules) {
  struct Case {
    std::string text;
    std::size_t offset;
    ColumnUnit unit;
    LineBreaks breaks;
    std::size_t line, column;
  };
  const std::vector<Case> cases{
      {"", 0, ColumnUnit::bytes, LineBreaks::lf, 1, 1},
      {"abc", 2, ColumnUnit::bytes, LineBreaks::lf, 1, 3},
      {"ab\ncd", 4, ColumnUnit::bytes, LineBreaks::lf, 2, 2},
      {"abc", 99, ColumnUnit::bytes, LineBreaks::lf, 1, 4},  // past the end: the end
      {"\xC3\xA9x", 2, ColumnUnit::bytes, LineBreaks::lf, 1, 3},
      {"\xC3\xA9x", 2, ColumnUnit::characters, LineBreaks::lf, 1, 2},
      {"a\rb", 2, ColumnUnit::characters, LineBreaks::lf, 1, 3},     // CR is an ordinary character
      {"a\rb", 2, ColumnUnit::characters, LineBreaks::json5, 2, 1},  // CR alone ends a line
      {"a\r\nb", 3, ColumnUnit::characters, LineBreaks::json5, 2, 1},  // CR LF is one break
      {"a\xE2\x80\xA8" "b", 4, ColumnUnit::characters, LineBreaks::json5, 2, 1},
      {"a\xE2\x80\xA9" "b", 4, ColumnUnit::characters, LineBreaks::json5, 2, 1},
      {"a\xE2\x80\xA8" "b", 4, ColumnUnit::characters, LineBreaks::lf, 1, 3},
  };
  for (const auto& c : cases) {
    auto at = text_position(c.text, c.offset, c.unit, c.breaks);
    EXPECT_EQ(at.line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(at.column, c.column) << c.text << " @" << c.offset;
  }
}

}  // namespace
}  // namespace kestrion::app
