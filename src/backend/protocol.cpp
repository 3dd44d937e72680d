// The WebSocket text protocol: pure parsing, no I/O.
#include "backend/protocol.hpp"

#include "app/utf8.hpp"

#include <charconv>
#include <limits>

namespace kestrion::backend {

std::string_view command_word(std::string_view text) { return text.substr(0, text.find(',')); }

std::optional<std::uint32_t> parse_quantity(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

namespace {

request::AddItem* fill_add_item(std::string_view text, request::AddItem& item, std::string_view& bad) {
  // Fields: add_item, product code, unit, quantity; exactly four.
  std::string_view fields[4];
  std::size_t count = 0;
  for (;;) {
    auto comma = text.find(',');
    if (count == 4) {
      bad = kReplyInvalidAddItem;
      return nullptr;
    }
    fields[count++] = text.substr(0, comma);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (count != 4) {
    bad = kReplyInvalidAddItem;
    return nullptr;
  }
  auto quantity = parse_quantity(fields[3]);
  if (!quantity) {
    bad = kReplyInvalidQuantity;
    return nullptr;
  }
  item = request::AddItem{fields[1], fields[2], *quantity};
  return &item;
}

}  // namespace

Request parse_request(std::string_view text) {
  auto word = command_word(text);
  if (word == "get_cart") return request::GetCart{};
  if (word == "add_item") {
    request::AddItem item;
    std::string_view bad;
    if (fill_add_item(text, item, bad)) return item;
    return request::BadAddItem{bad};
  }
  if (word == "create_credentials") return request::CreateCredentials{};
  if (word == "create_barcodes_from_cart") {
    if (text.starts_with(kBarcodePrefix)) text.remove_prefix(kBarcodePrefix.size());
    return request::CreateBarcodes{text};
  }
  return request::Unknown{};
}

std::string_view shown_message(std::string_view text) {
  if (command_word(text) != "create_credentials") return text;
  auto first = text.find(',');
  auto second = text.find(',', first + 1);
  return text.substr(0, second);
}

void compose_line(std::string& out, std::string_view prefix, std::string_view text) {
  out.clear();
  out.reserve(prefix.size() + text.size());
  out.append(prefix).append(text);
}

}  // namespace kestrion::backend
