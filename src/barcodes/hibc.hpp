// HIBC Supplier Labeling barcodes (the Health Industry Bar Code, ANSI/HIBC 2.6): primary data (the
// product), secondary data (expiry, lot or serial, quantity), in one symbol or in two.
#pragma once

#include "app/errors.hpp"
#include "barcodes/barcode_data.hpp"

#include <string_view>

namespace kestrion::barcodes {

// Reads the text of an HIBC symbol, "+" included, without a symbology identifier. Lower-case
// letters are read as upper case (Code 39 has none). Two-digit years take the GS1 window around
// this_year. The text's trailing spaces matter: a space is a possible check character.
//   "+A99912345670" + C                      primary: labeler A999, product 1234567, unit 0
//   "+A99912345670/$$3260630LOT1" + C          primary and secondary in one symbol
//   "+$$3260630LOT1" + L + C                   a separate secondary; L is the primary's check character
BarcodeRead read_hibc(std::string_view text, int this_year);

// The modulo 43 check character of text (every character one of 0-9, A-Z, "-. $/+%"); '\0' when
// a character is outside that set.
char hibc_check_character(std::string_view text);

// A primary symbol and the separate secondary symbol printed beside it, as one reading: the
// secondary's link character must be the primary's check character.
app::Result<BarcodeData> join_hibc(const BarcodeData& primary, const BarcodeData& secondary);

}  // namespace kestrion::barcodes
