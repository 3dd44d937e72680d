// What a manufacturer's barcode (GS1 or HIBC) says about the box it is printed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrion::barcodes {

struct BarcodeData {
  // The product's identity, the same for every box of it: for GS1 the GTIN as 14 digits (a GTIN-8,
  // -12 or -13 padded with zeros on the left), for HIBC "+" labeler code, product number and unit
  // of measure digit ("+A9991234560"). Never holds a comma. Empty for a separate HIBC secondary
  // symbol, which names no product (see join_hibc).
  std::string key;
  std::string scheme;  // "gs1" or "hibc"
  std::optional<std::string> gtin;     // 14 digits (GS1)
  std::optional<std::string> lot;
  std::optional<std::string> serial;
  std::optional<std::string> expiry;   // YYYY-MM-DD
  std::optional<std::string> product;  // HIBC, for display: "A999 1234567 0" (labeler, product, unit of measure)
  std::optional<std::uint32_t> quantity;
  // HIBC printed as two symbols: the character that ties them together. On a primary symbol read
  // alone it is the primary's check character, on a separate secondary symbol its link character;
  // join_hibc pairs the two only when they are equal. Absent for GS1 and for a one-symbol HIBC.
  std::optional<char> link;
  std::string text;  // the scan as read, separators and all
};

// A barcode that cannot be read: a wrong check digit or character, a date that does not exist, an
// unknown field, a variable-length field run into the next. The reason says which; nothing is
// guessed.
struct Unreadable {
  std::string reason;
};

using BarcodeRead = std::variant<BarcodeData, Unreadable>;

// One compact JSON object: key, scheme and those of gtin, lot, serial, expiry, quantity and
// product that are present.
std::string to_json(const BarcodeData& data);

}  // namespace kestrion::barcodes
