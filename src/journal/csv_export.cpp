// CSV rows of the journal.
#include "journal/csv_export.hpp"

#include "journal/local_time.hpp"

#include <boost/json/parse.hpp>

#include <array>
#include <cmath>
#include <cstdio>

namespace kestrion::journal {
namespace {

// Builds the export as text appended to one string: append_csv_start once, then append_csv_row for
// each entry. Texts pass through append_csv_field, which decides on quoting, while numbers are
// appended bare, so a minus sign is not taken for the start of a formula. A missing value leaves
// its field empty but keeps its comma, so the columns stay aligned.
void append_number(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) out += std::to_string(*value);
}

std::string format_total(double total) {
  char buf[48];
  // Whole totals lose their decimals: 12.0 gives "12", 12.5 gives "12.50". From 1e15 on, the
  // two-decimal form is used even for whole numbers.
  if (std::floor(total) == total && std::fabs(total) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", total);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", total);
  }
  return buf;
}

// Lot, expiry and serial of a barcode scan, each empty when the barcode had none.
std::array<std::string, 3> barcode_fields(const std::optional<std::string>& barcode) {
  std::array<std::string, 3> fields;
  if (!barcode) return fields;
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(*barcode, ec);
  // Unreadable barcode data gives three empty fields, so the row keeps its width.
  if (ec || !value.is_object()) return fields;
  const char* names[] = {"lot", "expiry", "serial"};
  for (int i = 0; i < 3; ++i) {
    if (const auto* v = value.as_object().if_contains(names[i]); v && v->is_string()) {
      fields[i] = std::string(v->as_string());
    }
  }
  return fields;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view text, bool is_text) {
  const bool formula = is_text && !text.empty() &&
                       (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r');
  // A formula is quoted even without a comma in it: =A1 is written as "'=A1".
  const bool quote = formula || text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back('"');
  if (formula) out.push_back('\'');
  for (char c : text) {
    // A quote inside a quoted field is doubled, so 5" becomes "5""" with the enclosing quotes.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_csv_start(std::string& out) {
  out.append("\xEF\xBB\xBF");
  out.append(kCsvHeader);
  out.append("\r\n");
}

std::string shown_detail(const Entry& e) {
  // The line count decides the form; without it a total is not shown. Three lines, a total of 12.5
  // and the detail "x" give "3 lines, total 12.50; x".
  if (!e.line_count) return e.detail;
  std::string text = std::to_string(*e.line_count) + (*e.line_count == 1 ? " line" : " lines");
  if (e.total) text += ", total " + format_total(*e.total);
  if (!e.detail.empty()) text += "; " + e.detail;
  return text;
}

// The order of the fields has to match kCsvHeader, the last three coming from barcode_fields in
// the order lot, expiry, serial.
void append_csv_row(std::string& out, const Entry& e) {
  out.append(local_iso_time(e.time_ms));
  out.push_back(',');
  append_csv_field(out, e.scan);
  out.push_back(',');
  append_csv_field(out, e.product_code.value_or(""));
  out.push_back(',');
  append_csv_field(out, e.unit.value_or(""));
  out.push_back(',');
  append_number(out, e.quantity);
  out.push_back(',');
  append_csv_field(out, e.state);
  out.push_back(',');
  append_csv_field(out, shown_detail(e));
  out.push_back(',');
  append_number(out, e.store_status);
  out.push_back(',');
  append_number(out, e.duration_ms);
  for (const auto& field : barcode_fields(e.barcode)) {
    out.push_back(',');
    append_csv_field(out, field);
  }
  out.append("\r\n");
}

std::string csv_file_name(std::string_view from, std::string_view to) {
  std::string name = "kestrion-history-";
  name.append(from).append("-").append(to).append(".csv");
  return name;
}

}  // namespace kestrion::journal
