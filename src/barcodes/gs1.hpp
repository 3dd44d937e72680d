// GS1 barcodes read through the GS1 Barcode Syntax Engine, which checks every AI's syntax, check
// digit, date and pairing rules; this file only picks out the fields the station uses.
#pragma once

#include "barcodes/barcode_data.hpp"

#include <optional>
#include <string_view>

namespace kestrion::barcodes {

// The forms of GS1 data a scan can carry.
enum class Gs1Form {
  scan_data,       // "]d2010952...", a GS1 symbology identifier then the element string, GS (ASCII 29) between fields
  element_string,  // the same without an identifier
  bracketed,       // "(01)09520123456788(10)LOT1"
  digital_link,    // "https://id.gs1.org/01/09520123456788/10/LOT1?17=260630"
};

// data is the scan in that form with the buyer's substitute already turned into GS; text is the
// scan as read, kept in the result. Two-digit years take the GS1 window around this_year.
BarcodeRead read_gs1(Gs1Form form, std::string_view data, std::string_view text, int this_year);

// A bare GTIN-8, -12, -13 or -14 (digits only) with a correct check digit; nothing otherwise.
std::optional<BarcodeData> read_gtin(std::string_view digits, std::string_view text);

}  // namespace kestrion::barcodes
