// read_scan on any text, with no GS substitute or with one: no crash, and every result keeps the
// shape the station relies on. The first byte chooses the substitute, the rest is the scan.
#include "barcodes/scan.hpp"
#include "quiet.hpp"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace barcodes = kestrion::barcodes;
using kestrion::fuzz::check;

namespace {

bool all_digits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr char substitutes[] = {'\0', '~', '^', '\x1d'};
  const char substitute = substitutes[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const barcodes::Scan scan = barcodes::read_scan(text, substitute, 2026);
  if (const auto* line = std::get_if<barcodes::LineScan>(&scan)) {
    check(!line->code.empty() && !line->unit.empty() && all_digits(line->quantity));
    check(line->quantity.find_first_not_of('0') != std::string::npos);
    check(line->code.find(',') == std::string::npos && line->unit.find(',') == std::string::npos);
  } else if (const auto* barcode = std::get_if<barcodes::BarcodeData>(&scan)) {
    check(barcode->key.find(',') == std::string::npos);
    check(barcode->text == text);
    if (barcode->scheme == "gs1") {
      check(barcode->key.size() == 14 && all_digits(barcode->key) && barcode->gtin == barcode->key);
    } else {
      check(barcode->scheme == "hibc");
    }
    // The JSON form is valid JSON with the same key.
    boost::system::error_code ec;
    const auto json = boost::json::parse(barcodes::to_json(*barcode), ec);
    check(!ec && json.is_object() && json.as_object().at("key").as_string() == barcode->key);
  } else if (const auto* unreadable = std::get_if<barcodes::Unreadable>(&scan)) {
    check(!unreadable->reason.empty());
  } else if (const auto* refused = std::get_if<barcodes::Refused>(&scan)) {
    check(!refused->reason.empty());
  }
  return 0;
}
