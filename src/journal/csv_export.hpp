// The history as CSV for spreadsheets: UTF-8 with a byte order mark (Excel on Windows needs it),
// CRLF line ends, RFC 4180 quoting, local ISO 8601 times with their offset.
#pragma once

#include "journal/entry.hpp"

#include <string>
#include <string_view>

namespace kestrion::journal {

inline constexpr std::string_view kCsvHeader =
    "time,scan,product_code,unit,quantity,state,detail,store_status,duration_ms,lot,expiry,serial";

// The byte order mark and the header row.
void append_csv_start(std::string& out);
void append_csv_row(std::string& out, const Entry& entry);

// One field, quoted when it holds a comma, a quote or a line break. A text that a spreadsheet
// would run as a formula (starting with = + - @, a tab or a carriage return) gets a leading
// apostrophe, so that a scanned text can never become a formula in the buyer's spreadsheet.
void append_csv_field(std::string& out, std::string_view text, bool is_text = true);

// The text shown for a row's detail: cart reads and sheets lead with their line count and total.
std::string shown_detail(const Entry& entry);

// "kestrion-history-FROM-TO.csv"
std::string csv_file_name(std::string_view from, std::string_view to);

}  // namespace kestrion::journal
