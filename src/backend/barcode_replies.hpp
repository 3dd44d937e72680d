// The texts of the barcode and link requests that need more than a sentence: the barcode's JSON
// for the page (with whether it has expired), the list of links, the reasons of a refused import.
#pragma once

#include "barcodes/scan.hpp"
#include "journal/links.hpp"
#include "journal/links_csv.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::backend {

// The barcode's JSON object with "expired": whether its expiry date (YYYY-MM-DD) lies before
// `today` (the same form); a barcode without an expiry has not expired.
std::string with_expired(std::string_view barcode_json, std::string_view today);

// [{"key":...,"product_code":...,"unit":...,"quantity":N,"linked":"local ISO time","barcode":{...}|null}]
std::string links_json(const std::vector<journal::Link>& links);

// How a scan was read, for the scanner check page: {"reading":"line|barcode|unreadable|refused|empty",
// "line":{"code","unit","quantity"} | "barcode":{...} | "reason":"...", "link":{...}|null (a linked
// barcode's store line), "gs_substitute":"~"|null}.
std::string scan_reading_json(const barcodes::Scan& scan, const std::optional<journal::Link>& link,
                              char gs_substitute);

// "row 3: ...; row 7: ..." (the first `shown` of them, then how many more).
std::string refused_rows_text(const std::vector<journal::RefusedRow>& refused, std::size_t shown = 20);

}  // namespace kestrion::backend
