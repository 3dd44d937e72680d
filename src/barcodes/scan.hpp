// What one scan in the operator's field is: a product line, a manufacturer's barcode (GS1 or
// HIBC), a barcode that cannot be read, a text that is neither, or nothing. Pure: no I/O, safe
// for concurrent callers.
#pragma once

#include "barcodes/barcode_data.hpp"
#include "barcodes/line_scan.hpp"

#include <string_view>
#include <variant>

namespace kestrion::barcodes {

using Scan = std::variant<LineScan, BarcodeData, Unreadable, Refused, Empty>;

// Reads the text a keyboard-wedge scanner typed (Enter already taken off). gs_substitute is the
// character the buyer's scanner sends for GS between GS1 fields (setting scanner.gs_substitute),
// '\0' for none; it is read as GS only in barcodes, never in a product line. The order of the
// rules is in docs/udi.md.
Scan read_scan(std::string_view text, char gs_substitute);
// The same with the year that two-digit years in barcodes are read around, for tests.
Scan read_scan(std::string_view text, char gs_substitute, int this_year);

}  // namespace kestrion::barcodes
