// The classifier: which reader a scan goes to.
#include "barcodes/scan.hpp"

#include "app/ascii.hpp"
#include "barcodes/calendar.hpp"
#include "barcodes/gs1.hpp"
#include "barcodes/hibc.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace kestrion::barcodes {
namespace {

constexpr char kGs = '\x1d';

// The identifiers of GS1 data in Code 128, GS1 DataBar and composites, GS1 DataMatrix, GS1 QR and
// GS1 DotCode. EAN/UPC (]E0, ]E4) carry a bare GTIN.
constexpr std::array<std::string_view, 5> kGs1Identifiers{"]C1", "]e0", "]d2", "]Q3", "]J1"};
constexpr std::array<std::string_view, 2> kEanIdentifiers{"]E0", "]E4"};

using app::is_ascii_digit;

// Schemes are case-insensitive; the GS1 engine reads either case.
bool is_web_address(std::string_view text) {
  return app::ascii_iequals(text.substr(0, 7), "http://") || app::ascii_iequals(text.substr(0, 8), "https://");
}

template <std::size_t N>
bool one_of(std::string_view id, const std::array<std::string_view, N>& ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Scan from(BarcodeRead read) {
  if (auto* data = std::get_if<BarcodeData>(&read)) return std::move(*data);
  return std::get<Unreadable>(std::move(read));
}

Scan from(LineRead read) {
  if (auto* line = std::get_if<LineScan>(&read)) return std::move(*line);
  if (auto* refused = std::get_if<Refused>(&read)) return std::move(*refused);
  return Empty{};
}

// The buyer's substitute read as GS.
std::string with_gs(std::string_view text, char substitute) {
  std::string out(text);
  if (substitute != '\0') std::replace(out.begin(), out.end(), substitute, kGs);
  return out;
}

// "01" or "02" and fourteen digits: a GTIN in an element string that needs no separator yet.
bool starts_with_gtin_field(std::string_view text) {
  if (text.size() < 16 || !(text.starts_with("01") || text.starts_with("02"))) return false;
  return std::all_of(text.begin() + 2, text.begin() + 16, is_ascii_digit);
}

Scan classify(std::string_view text, char substitute, int this_year, bool identifier_allowed) {
  // Blanks around a barcode are the scanner's or the operator's, not the barcode's: the whole run
  // of spaces, tabs, CR and LF at the end goes, whatever its order ("...\n " from a scanner's
  // suffix). But a space right after the last character may be an HIBC check character, so HIBC
  // keeps the spaces that come before the first tab, CR or LF of that run.
  const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string_view body = text;
  while (!body.empty() && is_blank(body.front())) body.remove_prefix(1);
  std::string_view trimmed = body;
  while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
  std::size_t hibc_end = trimmed.size();
  while (hibc_end < body.size() && body[hibc_end] == ' ') ++hibc_end;
  body = body.substr(0, hibc_end);
  if (without_blanks(text).empty()) return Empty{};

  if (identifier_allowed && trimmed.size() >= 3 && trimmed.front() == ']') {
    const std::string_view id = trimmed.substr(0, 3);
    const std::string_view content = trimmed.substr(3);
    if (body.substr(3).starts_with('+')) return from(read_hibc(body.substr(3), this_year));
    if (is_web_address(content)) return from(read_gs1(Gs1Form::digital_link, content, text, this_year));
    if (one_of(id, kGs1Identifiers)) {
      return from(read_gs1(Gs1Form::scan_data, std::string(id) + with_gs(content, substitute), text, this_year));
    }
    if (one_of(id, kEanIdentifiers)) {
      if (auto gtin = read_gtin(content, text)) return std::move(*gtin);
      return Unreadable{"GS1: \"" + std::string(content) + "\" is not a GTIN with a correct check digit"};
    }
    // Any other symbology (plain Code 128, QR, Code 39...): its content is read as if typed.
    return classify(text.substr(text.find(']') + 3), substitute, this_year, false);
  }
  if (body.starts_with('+')) return from(read_hibc(body, this_year));
  if (is_web_address(trimmed)) return from(read_gs1(Gs1Form::digital_link, trimmed, text, this_year));
  const bool starts_with_digit = !trimmed.empty() && is_ascii_digit(trimmed.front());
  // A real GS is a barcode's, never a product line's, even with a comma in a lot.
  if (starts_with_digit && trimmed.find(kGs) != std::string_view::npos) {
    return from(read_gs1(Gs1Form::element_string, with_gs(trimmed, substitute), text, this_year));
  }
  // "01" and fourteen digits ending in the GTIN's check digit is how a GS1 element string starts;
  // its last field needs no GS, and a lot may hold a comma, so this comes before the comma rule.
  if (starts_with_gtin_field(trimmed) && trimmed.starts_with("01") && read_gtin(trimmed.substr(2, 14), text)) {
    return from(read_gs1(Gs1Form::element_string, with_gs(trimmed, substitute), text, this_year));
  }
  if (text.find(',') != std::string_view::npos) return from(read_line(text));
  if (auto gtin = read_gtin(trimmed, text)) return std::move(*gtin);
  if (trimmed.starts_with('(')) return from(read_gs1(Gs1Form::bracketed, trimmed, text, this_year));
  if (starts_with_digit && ((substitute != '\0' && trimmed.find(substitute) != std::string_view::npos) ||
                            starts_with_gtin_field(trimmed))) {
    return from(read_gs1(Gs1Form::element_string, with_gs(trimmed, substitute), text, this_year));
  }
  return from(read_line(text));
}

}  // namespace

Scan read_scan(std::string_view text, char gs_substitute) { return read_scan(text, gs_substitute, current_year()); }

Scan read_scan(std::string_view text, char gs_substitute, int this_year) {
  Scan scan = classify(text, gs_substitute, this_year, true);
  // The readers see the scan without its identifier; the reading keeps all of it.
  if (auto* data = std::get_if<BarcodeData>(&scan)) data->text = std::string(text);
  return scan;
}

}  // namespace kestrion::barcodes
