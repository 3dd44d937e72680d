// The lines of a barcode-sheet request, as the protocol reader hands them to the sheet writer
// and the journal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrion::backend {

// The most lines one sheet may have. A real cart has a few dozen; without a bound one message
// could make the station write thousands of files.
inline constexpr std::size_t kMaxSheetLines = 2000;

// One cart line as received: product code, unit, quantity (the quantity is kept as sent; the
// sheet never shows it).
struct SheetLine {
  std::string product_code;
  std::string unit;
  std::string quantity;
};

struct SheetLines {
  // Consecutive triples of the comma-separated values; a final group of one or two is dropped.
  // Empty when there are too many: such a sheet is refused before anything is written.
  std::vector<SheetLine> lines;
  // The complete lines the request holds, counted also when there are too many.
  std::size_t count = 0;

  bool too_many() const { return count > kMaxSheetLines; }
};

}  // namespace kestrion::backend
