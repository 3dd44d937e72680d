// The WebSocket text protocol: pure parsing and formatting, no I/O.
#include "backend/protocol.hpp"

#include "app/decimal.hpp"
#include "backend/line_fields.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace kestrion::backend {

// Turns a WebSocket message into a typed request and typed outcomes back into reply texts.
// parse_request picks a reader by the word before the first comma; readers with fixed fields split
// the whole message, command word included, while scans, keys and imports keep everything after
// that comma untouched. A message that breaks its command's rules becomes request::Invalid, which
// already carries its reply. The functions after the parser build replies, page messages and
// console text, sharing one wording for an unavailable store.
std::string_view command_word(std::string_view text) { return text.substr(0, text.find(',')); }

namespace {

// Splits `text` at every comma into exactly N fields; false when there are more or fewer.
template <std::size_t N>
bool split_exactly(std::string_view text, std::string_view (&fields)[N]) {
  std::size_t count = 0;
  for (;;) {
    // Tested before the write below, so that a surplus field ends the split instead of landing
    // past the array.
    if (count == N) return false;
    auto comma = text.find(',');
    fields[count++] = text.substr(0, comma);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // An empty field still counts: "a,,b" has three fields, and a trailing comma adds an empty last
  // one.
  return count == N;
}

// Fields: add_item, product code, unit, quantity. The count is checked before the quantity.
Request read_add_item(std::string_view text) {
  std::string_view fields[4];
  if (!split_exactly(text, fields)) return request::Invalid{kReplyInvalidAddItem};
  // Invalid keeps only a view, so its reply has to outlive the message; the refusals are
  // constants, not parts of `text`.
  if (auto refusal = line_fields_refusal(fields[1], fields[2])) return request::Invalid{*refusal};
  auto quantity = app::parse_u32(fields[3]);
  // Zero adds nothing at the store, yet its post would be answered as an addition.
  if (!quantity || *quantity == 0) return request::Invalid{kReplyInvalidQuantity};
  return request::AddItem{store::CartLine{std::string(fields[1]), std::string(fields[2]), *quantity}};
}

// Fields: create_credentials, user name, password (a comma in the password makes a fourth).
Request read_create_credentials(std::string_view text) {
  std::string_view fields[3];
  if (!split_exactly(text, fields)) return request::Invalid{kReplyInvalidCreateCredentials};
  return request::CreateCredentials{app::Credentials{std::string(fields[1]), std::string(fields[2])}};
}

// Fields: link_barcode, key, product code, unit, quantity.
Request read_link_barcode(std::string_view text) {
  std::string_view fields[5];
  if (!split_exactly(text, fields)) return request::Invalid{kReplyInvalidLinkBarcode};
  if (auto refusal = line_fields_refusal(fields[2], fields[3])) return request::Invalid{*refusal};
  auto quantity = app::parse_u32(fields[4]);
  // Zero passes here, unlike in add_item; the rule against it, with its own wording, is in
  // line_problem.
  if (!quantity) return request::Invalid{kReplyInvalidQuantity};
  return request::LinkBarcode{std::string(fields[1]),
                              store::CartLine{std::string(fields[2]), std::string(fields[3]), *quantity}};
}

// The text after the command word and its comma (a scan may hold commas of its own).
std::string after_word(std::string_view text) {
  auto comma = text.find(',');
  return comma == std::string_view::npos ? std::string() : std::string(text.substr(comma + 1));
}

}  // namespace

SheetLines read_sheet_lines(std::string_view cart_lines) {
  SheetLines sheet;
  // Counted from the commas first, so that a sheet too long to make costs nothing to refuse.
  const auto commas = static_cast<std::size_t>(std::count(cart_lines.begin(), cart_lines.end(), ','));
  // Three values make a line and an incomplete last group is not counted: "a,b,c,d,e" has 4
  // commas, so (4 + 1) / 3 = 1 line, and d and e are dropped.
  sheet.count = (commas + 1) / 3;
  // The caller gets the count with no lines, so it must look at too_many() before using them.
  if (sheet.too_many()) return sheet;
  sheet.lines.reserve(sheet.count);
  // These views point into the request text; each line copies them into strings once its third
  // value is in.
  std::string_view values[3];
  int have = 0;
  for (;;) {
    auto comma = cart_lines.find(',');
    values[have++] = cart_lines.substr(0, comma);
    if (have == 3) {
      sheet.lines.push_back(SheetLine{std::string(values[0]), std::string(values[1]), std::string(values[2])});
      // Starting over after each third value keeps the index below 3, however many values follow.
      have = 0;
    }
    if (comma == std::string_view::npos) break;
    cart_lines.remove_prefix(comma + 1);
  }
  return sheet;
}

Request parse_request(std::string_view text) {
  // The whole word must match, case included; "scanner" is not "scan" and ends up as Unknown.
  auto word = command_word(text);
  if (word == "get_cart") return request::GetCart{};
  if (word == "get_status") return request::GetStatus{};
  if (word == "change_account") return request::ChangeAccount{};
  if (word == "add_item") return read_add_item(text);
  if (word == "create_credentials") return read_create_credentials(text);
  if (word == "scan") return request::Scan{after_word(text)};
  if (word == "link_barcode") return read_link_barcode(text);
  if (word == "unlink_barcode") return request::UnlinkBarcode{after_word(text)};
  if (word == "get_links") return request::GetLinks{};
  if (word == "read_scan") return request::ReadScan{after_word(text)};
  if (word == "import_links") return request::ImportLinks{after_word(text)};
  if (word == "create_barcodes_from_cart") {
    // A bare command word has no comma and so stays in place: it is read as a single value, which
    // makes no line.
    if (text.starts_with(kCreateBarcodesPrefix)) text.remove_prefix(kCreateBarcodesPrefix.size());
    return read_sheet_lines(text);
  }
  return request::Unknown{};
}

std::string_view shown_message(std::string_view text) {
  // An import may be thousands of rows: the console gets the command word only.
  if (command_word(text) == "import_links") return command_word(text);
  if (command_word(text) != "create_credentials") return text;
  auto first = text.find(',');
  // Without any comma, `first` + 1 wraps round to 0, the search again finds nothing, and the whole
  // text is returned. "create_credentials,ann,pw" gives "create_credentials,ann".
  auto second = text.find(',', first + 1);
  return text.substr(0, second);
}

void compose_line(std::string& out, std::string_view prefix, std::string_view text) {
  // Neither view may point into `out`, since its old text is gone before they are read.
  out.clear();
  out.reserve(prefix.size() + text.size());
  out.append(prefix).append(text);
}

std::string cart_unreadable_reply(std::string_view error) {
  return "Error scraping cart info: " + std::string(error);
}

std::string item_added_reply(const store::CartLine& line) {
  return "Successfully added item: " + line.product_code + ", unit: " + line.unit +
         ", qty: " + std::to_string(line.quantity);
}

std::string add_failed_reply(std::string_view error) { return "Failed to submit form: " + std::string(error); }

std::string addition_reply(const store::CartLine& line, const store::AddOutcome& outcome) {
  switch (outcome.kind) {
    case store::AddOutcome::Kind::added:
      return item_added_reply(line);
    case store::AddOutcome::Kind::unchecked:
      return "Unconfirmed item: " + line.product_code + ", unit: " + line.unit +
             ", qty: " + std::to_string(line.quantity) + ": " + outcome.reason + "; checking the cart";
    case store::AddOutcome::Kind::failed:
      break;
  }
  // A failure to reach or log in to the store gets the same wording as a request refused while the
  // store is not ready; any other failure shows the outcome's own reason.
  if (outcome.store_failure) return add_failed_reply(store_unavailable_error(*outcome.store_failure));
  return add_failed_reply(outcome.reason);
}

std::string status_json(const store::StoreState& state, std::string_view version,
                        std::chrono::steady_clock::time_point now) {
  boost::json::object o;
  o["store"] = store::readiness_name(state.readiness);
  o["detail"] = state.detail;
  // A countdown makes sense only while connecting with a next try set; otherwise the field is
  // null, which differs from 0, a try that is due now.
  if (state.readiness == store::Readiness::connecting && state.next_try) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*state.next_try - now).count();
    // Adding 999 before the division rounds up: 1 ms gives 1, 1000 ms gives 1 and 1500 ms gives 2.
    // A time already past gives 0, not a negative number.
    o["next_try_seconds"] = left <= 0 ? 0 : (left + 999) / 1000;
  } else {
    o["next_try_seconds"] = nullptr;
  }
  o["version"] = version;
  return boost::json::serialize(o);
}

std::string status_message(std::string_view status_json) { return "status," + std::string(status_json); }

std::string store_unavailable_error(const store::StoreState& state) {
  // Refusal is tested first, so an account problem is not reported as a connection problem even
  // when the detail is empty.
  if (state.readiness == store::Readiness::refused) return "the store refused the account: " + state.detail;
  if (state.detail.empty()) return "the store is not reachable: the station is logging in";
  return "the store is not reachable: " + state.detail;
}

std::string store_unavailable_error(const store::LoginFailure& failure) {
  // Reuses the wording for a store state: a refused login maps to refused, any other kind to
  // connecting. The missing next try does not matter, as the text does not use it.
  return store_unavailable_error(store::StoreState{failure.kind == store::LoginFailure::Kind::refused
                                                       ? store::Readiness::refused
                                                       : store::Readiness::connecting,
                                                   failure.message, std::nullopt});
}

std::string refused_scan_reply(std::string_view reason) { return "Refused scan: " + std::string(reason); }

std::string unknown_barcode_reply(std::string_view barcode_json) {
  return "Unknown barcode: " + std::string(barcode_json);
}

std::string unreadable_barcode_reply(std::string_view reason) {
  return "Unreadable barcode: " + std::string(reason);
}

std::string barcode_message(std::string_view barcode_json) { return "barcode," + std::string(barcode_json); }

std::string linked_reply(std::string_view key, const store::CartLine& line) {
  return "Linked barcode " + std::string(key) + " to " + line.product_code + ", unit: " + line.unit +
         ", qty: " + std::to_string(line.quantity);
}

std::string link_refused_reply(std::string_view key, std::string_view reason) {
  return "Cannot link barcode " + std::string(key) + ": " + std::string(reason);
}

std::string unlinked_reply(std::string_view key, bool existed) {
  // Both outcomes name the key, so removing a link that was not there reads as an answer, not as
  // an error.
  return (existed ? "Removed the link of barcode " : "No link for barcode ") + std::string(key);
}

std::string unlink_failed_reply(std::string_view key, std::string_view reason) {
  return "Cannot remove the link of barcode " + std::string(key) + ": " + std::string(reason);
}

std::string links_message(std::string_view links_json) { return "links," + std::string(links_json); }

std::string scan_reading_message(std::string_view reading_json) { return "scan_reading," + std::string(reading_json); }

std::string links_imported_reply(std::size_t count) {
  // Only 1 takes the singular; an import of nothing reads "0 links".
  return "Imported " + std::to_string(count) + (count == 1 ? " link" : " links");
}

std::string import_refused_reply(std::string_view reasons) {
  return "Import refused, nothing was changed: " + std::string(reasons);
}

std::string import_failed_reply(std::string_view reason) { return "Import failed: " + std::string(reason); }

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
  // Standing after the switch, this serves resolve_path and also gives the function a result for a
  // value outside the listed steps. The returned views point at literals, so they stay valid for
  // the caller.
  return "Failed to get absolute path of credentials file";
}

}  // namespace kestrion::backend
