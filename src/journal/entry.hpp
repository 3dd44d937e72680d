// One row of the journal as the history page and the export see it, and the state names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::journal {

namespace state {
inline constexpr std::string_view sending = "sending";
inline constexpr std::string_view added = "added";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view not_checked = "not checked";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view cart = "cart";
inline constexpr std::string_view sheet = "sheet";
inline constexpr std::string_view unchecked = "unchecked";
inline constexpr std::string_view confirmed = "confirmed";
inline constexpr std::string_view not_in_cart = "not in cart";
inline constexpr std::string_view unclear = "unclear";
}  // namespace state

namespace kind {
inline constexpr std::string_view addition = "addition";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view cart = "cart";
inline constexpr std::string_view sheet = "sheet";
}  // namespace kind

struct Entry {
  std::int64_t id = 0;
  std::int64_t time_ms = 0;  // when the station received the request, ms since 1970 (UTC)
  std::string kind;
  std::string scan;          // the scanned text as received (an addition's or refusal's fields)
  std::optional<std::string> product_code;
  std::optional<std::string> unit;
  std::optional<std::int64_t> quantity;
  std::string state;
  std::string detail;        // the reply the page got, a failure's reason, a sheet's directory
  std::optional<std::int64_t> store_status;  // the store's HTTP status for an addition
  std::optional<std::int64_t> duration_ms;   // how long the addition took
  std::optional<std::int64_t> changed_ms;    // when the state last changed
  std::optional<std::int64_t> line_count;    // cart reads and sheets
  std::optional<double> total;
  std::optional<std::string> barcode;  // a barcode scan's data as JSON (key, scheme, gtin, lot, expiry, serial...)
};

}  // namespace kestrion::journal
