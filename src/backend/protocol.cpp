// The WebSocket text protocol: pure parsing and formatting, no I/O.
#include "backend/protocol.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/object.hpp>

#include <charconv>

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

// Splits `text` at every comma into exactly N fields; false when there are more or fewer.
template <std::size_t N>
bool split_exactly(std::string_view text, std::string_view (&fields)[N]) {
  std::size_t count = 0;
  for (;;) {
    if (count == N) return false;
    auto comma = text.find(',');
    fields[count++] = text.substr(0, comma);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return count == N;
}

// Fields: add_item, product code, unit, quantity. The count is checked before the quantity.
Request read_add_item(std::string_view text) {
  std::string_view fields[4];
  if (!split_exactly(text, fields)) return request::Invalid{kReplyInvalidAddItem};
  auto quantity = parse_quantity(fields[3]);
  if (!quantity) return request::Invalid{kReplyInvalidQuantity};
  return request::AddItem{store::CartLine{std::string(fields[1]), std::string(fields[2]), *quantity}};
}

// Fields: create_credentials, user name, password (a comma in the password makes a fourth).
Request read_create_credentials(std::string_view text) {
  std::string_view fields[3];
  if (!split_exactly(text, fields)) return request::Invalid{kReplyInvalidCreateCredentials};
  return request::CreateCredentials{app::Credentials{std::string(fields[1]), std::string(fields[2])}};
}

}  // namespace

Request parse_request(std::string_view text) {
  auto word = command_word(text);
  if (word == "get_cart") return request::GetCart{};
  if (word == "get_status") return request::GetStatus{};
  if (word == "change_account") return request::ChangeAccount{};
  if (word == "add_item") return read_add_item(text);
  if (word == "create_credentials") return read_create_credentials(text);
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

std::string cart_unreadable_reply(std::string_view error) {
  return "Error scraping cart info: " + std::string(error);
}

std::string cart_unwritable_reply(std::string_view error) {
  return "Error serializing cart info: " + std::string(error);
}

std::string item_added_reply(const store::CartLine& line) {
  return "Successfully added item: " + line.product_code + ", unit: " + line.unit +
         ", qty: " + std::to_string(line.quantity);
}

std::string add_failed_reply(std::string_view error) { return "Failed to submit form: " + std::string(error); }

std::string status_json(const store::StoreState& state, std::string_view version,
                        std::chrono::steady_clock::time_point now) {
  boost::json::object o;
  o["store"] = store::readiness_name(state.readiness);
  o["detail"] = state.detail;
  if (state.readiness == store::Readiness::connecting && state.next_try) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*state.next_try - now).count();
    o["next_try_seconds"] = left <= 0 ? 0 : (left + 999) / 1000;
  } else {
    o["next_try_seconds"] = nullptr;
  }
  o["version"] = version;
  return boost::json::serialize(o);
}

std::string status_message(std::string_view status_json) { return "status," + std::string(status_json); }

std::string store_unavailable_error(const store::StoreState& state) {
  if (state.readiness == store::Readiness::refused) return "the store refused the account: " + state.detail;
  if (state.detail.empty()) return "the store is not reachable: the station is logging in";
  return "the store is not reachable: " + state.detail;
}

std::string store_unavailable_error(const store::LoginFailure& failure) {
  return store_unavailable_error(store::StoreState{failure.kind == store::LoginFailure::Kind::refused
                                                       ? store::Readiness::refused
                                                       : store::Readiness::connecting,
                                                   failure.message, std::nullopt});
}

std::string credentials_created_reply(std::string_view username, std::string_view shown_path) {
  return "Successfully created credentials for user: " + std::string(username) +
         ". Credentials stored at: " + std::string(shown_path);
}

std::string_view credentials_failed_reply(app::CredentialsWriteStep step) {
  switch (step) {
    case app::CredentialsWriteStep::find_executable:
      return "Failed to get current executable path";
    case app::CredentialsWriteStep::create:
      return "Failed to create credentials file";
    case app::CredentialsWriteStep::write:
      return "Failed to write credentials to file";
    case app::CredentialsWriteStep::resolve_path:
      break;
  }
  return "Failed to get absolute path of credentials file";
}

}  // namespace kestrion::backend
