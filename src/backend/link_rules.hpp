// What a link from a barcode key to a store line must be: the one rule for links made from the
// operator page and for imported ones.
#pragma once

#include "journal/links.hpp"
#include "store/cart.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrion::backend {

// Why `key` is not a barcode key, or nothing: a GTIN as 14 digits with its check digit, or an HIBC
// key "+", labeler code (a letter and three letters or digits), product number (1 to 18 letters
// or digits) and unit-of-measure digit, upper case.
std::optional<std::string> key_problem(std::string_view key);

// Why the line cannot be linked, or nothing: a product code and a unit without blanks, a quantity
// of at least 1.
std::optional<std::string> line_problem(const store::CartLine& line);

// Why the link cannot be kept, or nothing: its key, its quantity (1 to 4294967295) and its line.
// The one check for links made on the operator page and for imported ones.
std::optional<std::string> link_problem(const journal::Link& link);

}  // namespace kestrion::backend
