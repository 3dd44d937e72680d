// The WebSocket request grammar: command word, add_item fields and quantity, create_credentials
// fields, the scan and link requests, the console form.
#include "backend/protocol.hpp"
#include "quiet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kestrion::backend;
using kestrion::fuzz::check;

namespace {

// The quantity rule written out plainly, to compare with the parser.
bool plain_quantity(std::string_view field, std::uint64_t& value) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return false;
  value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Request request = parse_request(text);
  const std::string_view word = command_word(text);
  check(word.find(',') == std::string_view::npos);

  if (auto* item = std::get_if<request::AddItem>(&request)) {
    check(word == "add_item");
    std::uint64_t expected = 0;
    const std::string_view quantity = text.substr(text.rfind(',') + 1);
    check(plain_quantity(quantity, expected) && expected == item->line.quantity && expected != 0);
  }
  if (auto* create = std::get_if<request::CreateCredentials>(&request)) {
    const auto& [username, password] = create->credentials;
    check(username.find(',') == std::string::npos && password.find(',') == std::string::npos);
    check("create_credentials," + username + "," + password == text);
  }
  if (auto* sheet = std::get_if<request::CreateBarcodes>(&request)) {
    check(word == "create_barcodes_from_cart");
    // Every complete triple of values is one line, none holds a comma, and a sheet too long to
    // make is counted but not split.
    const std::string_view values = text.starts_with(kCreateBarcodesPrefix) ? text.substr(kCreateBarcodesPrefix.size()) : text;
    check(sheet->count == (static_cast<std::size_t>(std::count(values.begin(), values.end(), ',')) + 1) / 3);
    check(sheet->lines.size() == (sheet->too_many() ? 0 : sheet->count));
    for (const auto& line : sheet->lines) {
      check(line.product_code.find(',') == std::string::npos && line.unit.find(',') == std::string::npos &&
            line.quantity.find(',') == std::string::npos);
    }
  }
  // A scan keeps everything after its word and comma, separators and commas included.
  if (auto* scan = std::get_if<request::Scan>(&request)) {
    check(word == "scan");
    check(text == "scan" ? scan->text.empty() : "scan," + scan->text == text);
  }
  if (auto* link = std::get_if<request::LinkBarcode>(&request)) {
    check(word == "link_barcode" && link->key.find(',') == std::string::npos);
    check(text.starts_with("link_barcode," + link->key + "," + link->line.product_code + "," + link->line.unit + ","));
  }
  if (std::holds_alternative<request::Unknown>(request)) {
    check(word != "get_cart" && word != "add_item" && word != "create_credentials" &&
          word != "create_barcodes_from_cart" && word != "scan" && word != "link_barcode" &&
          word != "import_links" && word != "read_scan");
  }

  // The console form of create_credentials never reaches the password field.
  const std::string_view shown = shown_message(text);
  check(text.starts_with(shown));
  if (word == "create_credentials") {
    std::size_t commas = 0;
    for (char c : shown) commas += c == ',';
    check(commas <= 1);
  } else if (word == "import_links") {
    check(shown == "import_links");
  } else {
    check(shown.size() == text.size());
  }

  std::string line;
  compose_line(line, "Received WebSocket message: ", shown);
  check(line.size() == 28 + shown.size());
  return 0;
}
