// The HIBC reader on any text: no crash, and every reading keeps the rules it promises.
#include "barcodes/hibc.hpp"
#include "quiet.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace barcodes = kestrion::barcodes;
using kestrion::fuzz::check;

namespace {

bool iso_date_shape(const std::string& date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (date[i] < '0' || date[i] > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = barcodes::read_hibc(text, 2026);
  const auto* barcode = std::get_if<barcodes::BarcodeData>(&read);
  if (barcode == nullptr) return 0;
  check(barcode->scheme == "hibc");
  check(barcode->key.find(',') == std::string::npos);
  if (barcode->expiry) check(iso_date_shape(*barcode->expiry));
  if (barcode->lot) check(!barcode->lot->empty() && barcode->lot->size() <= 18);
  if (barcode->serial) check(!barcode->serial->empty() && barcode->serial->size() <= 18);
  // A reading's own check character: the last one, matching the data before it.
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  check(barcodes::hibc_check_character(std::string_view(upper).substr(0, upper.size() - 1)) == upper.back());
  // The product's key, with its own check character, reads as that product alone.
  if (!barcode->key.empty()) {
    check(barcode->key.front() == '+');
    const char key_check = barcodes::hibc_check_character(barcode->key);
    const auto again = barcodes::read_hibc(barcode->key + key_check, 2026);
    const auto* primary = std::get_if<barcodes::BarcodeData>(&again);
    check(primary != nullptr && primary->key == barcode->key && primary->link == key_check);
  } else {
    check(barcode->link.has_value());
  }
  return 0;
}
