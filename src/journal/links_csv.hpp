// Links as CSV, so that a buyer can prepare them in a spreadsheet or move them to a second
// station: "key,product_code,unit,quantity", the same conventions as the history export (UTF-8
// with a byte order mark, CRLF, RFC 4180 quoting, a leading apostrophe before a text a
// spreadsheet would run as a formula, which HIBC keys starting with "+" get).
#pragma once

#include "journal/links.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::journal {

inline constexpr std::string_view kLinksCsvHeader = "key,product_code,unit,quantity";

std::string links_csv(const std::vector<Link>& links);

struct RefusedRow {
  std::size_t row = 0;  // counted from 1, the header included
  std::string reason;
};

struct LinksImport {
  std::vector<Link> links;         // the rows read, in file order
  std::vector<RefusedRow> refused;  // empty when every row is good
};

// Why a link cannot be kept, or nothing when it can (the caller's rules for keys and lines).
using LinkCheck = std::function<std::optional<std::string>(const Link&)>;

// Reads an import: an optional byte order mark, an optional header row, then one link per row
// (the quantity may be left out and is then 1); blank rows are skipped. A row with the wrong
// number of fields, a quantity that is not a whole number, a key that an earlier row has, or one
// that `check` refuses is listed with its reason. A leading apostrophe before = + - @ (what the
// export and spreadsheets put there) is not part of the value.
LinksImport parse_links_csv(std::string_view text, const LinkCheck& check);

}  // namespace kestrion::journal
