// The history page's JSON, written directly (numbers are integers; texts through Boost.JSON's
// string escaping).
#include "journal/history_json.hpp"

#include "journal/csv_export.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

namespace kestrion::journal {
namespace {

// Writes one day of the journal as a single JSON object: the day with its neighbours, the totals,
// then the entries in the order given. Punctuation and member names are appended by hand, while
// texts go through Boost.JSON, which adds the quotes and escapes. The totals are counted from the
// same list that is written out, so the two agree.
void append_text(std::string& out, std::string_view text) {
  out += boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

// The leading comma means another member has to come before this one in the object. The name is
// written unescaped, so it must be a plain literal.
void append_member(std::string& out, std::string_view name, std::string_view text) {
  out.append(",\"").append(name).append("\":");
  append_text(out, text);
}

// A missing number goes out as null, so the page can tell it from 0.
void append_member(std::string& out, std::string_view name, const std::optional<std::int64_t>& value) {
  out.append(",\"").append(name).append("\":");
  out.append(value ? std::to_string(*value) : "null");
}

// A barcode scan's data goes out as the object it is, written again so that whatever the file
// holds the page gets well-formed JSON (null for a scan without a barcode).
void append_barcode(std::string& out, const std::optional<std::string>& barcode) {
  boost::system::error_code ec;
  boost::json::value value;
  if (barcode) value = boost::json::parse(*barcode, ec);
  // Valid JSON of another kind, such as an array or a bare string, becomes null as well.
  if (!barcode || ec || !value.is_object()) {
    out.append("null");
    return;
  }
  out += boost::json::serialize(value);
}

}  // namespace

// The quantity adds up only `added` and `confirmed` rows: 3 added, 2 confirmed and 5 failed give
// 5. Rows in another state, such as `cart` and `sheet`, are not counted at all. Each row counts
// once, under its present state, so an addition that moves from `added` to `confirmed` changes
// counter but keeps its share of the quantity.
DayTotals day_totals(const std::vector<Entry>& entries) {
  DayTotals t;
  for (const auto& e : entries) {
    if (e.state == state::added) {
      ++t.added;
      t.quantity += e.quantity.value_or(0);
    } else if (e.state == state::confirmed) {
      ++t.confirmed;
      t.quantity += e.quantity.value_or(0);
    } else if (e.state == state::unchecked) {
      ++t.unchecked;
    } else if (e.state == state::not_in_cart) {
      ++t.not_in_cart;
    } else if (e.state == state::unclear) {
      ++t.unclear;
    } else if (e.state == state::failed) {
      ++t.failed;
    } else if (e.state == state::not_checked) {
      ++t.not_checked;
    } else if (e.state == state::refused) {
      ++t.refused;
    }
  }
  return t;
}

std::string history_json(Day day, Day today, const std::vector<Entry>& entries) {
  std::string out;
  // Only an estimate to save reallocations; longer entries still fit, as the string grows.
  out.reserve(256 + entries.size() * 256);
  out.append("{\"day\":\"").append(format_day(day)).append("\"");
  out.append(",\"previous\":\"").append(format_day(add_days(day, -1))).append("\"");
  // Written for any day, so it lies after today when the day shown is today.
  out.append(",\"next\":\"").append(format_day(add_days(day, 1))).append("\"");
  out.append(",\"today\":\"").append(format_day(today)).append("\"");
  const DayTotals t = day_totals(entries);
  out.append(",\"totals\":{\"added\":").append(std::to_string(t.added));
  out.append(",\"quantity\":").append(std::to_string(t.quantity));
  out.append(",\"failed\":").append(std::to_string(t.failed));
  out.append(",\"not_checked\":").append(std::to_string(t.not_checked));
  out.append(",\"refused\":").append(std::to_string(t.refused));
  out.append(",\"unchecked\":").append(std::to_string(t.unchecked));
  out.append(",\"confirmed\":").append(std::to_string(t.confirmed));
  out.append(",\"not_in_cart\":").append(std::to_string(t.not_in_cart));
  out.append(",\"unclear\":").append(std::to_string(t.unclear)).append("}");
  out.append(",\"entries\":[");
  bool first = true;
  for (const auto& e : entries) {
    // The comma goes before each entry but the first, so an empty list gives "[]" and no comma
    // trails.
    out.append(first ? "{" : ",{");
    first = false;
    // Written by hand as the first member, since append_member starts with a comma.
    out.append("\"id\":").append(std::to_string(e.id));
    append_member(out, "time", local_iso_time(e.time_ms));
    append_member(out, "kind", e.kind);
    append_member(out, "scan", e.scan);
    // A missing code or unit becomes an empty text, unlike a missing quantity, which becomes null.
    append_member(out, "product_code", e.product_code.value_or(""));
    append_member(out, "unit", e.unit.value_or(""));
    append_member(out, "quantity", e.quantity);
    append_member(out, "state", e.state);
    // The same text as in the CSV export, line count and total included.
    append_member(out, "detail", shown_detail(e));
    append_member(out, "store_status", e.store_status);
    append_member(out, "duration_ms", e.duration_ms);
    out.append(",\"barcode\":");
    append_barcode(out, e.barcode);
    out.push_back('}');
  }
  out.append("]}");
  return out;
}

}  // namespace kestrion::journal
