// The WebSocket text protocol: the request grammar, the quantity rule, every reply text this
// station writes for a request, and the console line forms. Requests are read here once, into
// typed values; handlers get typed fields and return typed outcomes, which are turned back into
// reply texts here.
#pragma once

#include "app/credentials.hpp"
#include "app/credentials_file.hpp"
#include "backend/sheet_lines.hpp"
#include "store/add_to_cart.hpp"
#include "store/cart.hpp"
#include "store/login_failure.hpp"
#include "store/store_state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrion::backend {

inline constexpr std::string_view kReplyUnknown = "Unknown message type";
inline constexpr std::string_view kReplyInvalidAddItem = "Invalid add_item message format";
inline constexpr std::string_view kReplyInvalidQuantity = "Invalid quantity";
inline constexpr std::string_view kReplyInvalidCreateCredentials = "Invalid create_credentials message format";
inline constexpr std::string_view kReplyStateChanged = "State changed to Public";
inline constexpr std::string_view kReplyStateChangedToAdmin = "State changed to Admin";
inline constexpr std::string_view kReplyAccountExists =
    "Failed to create credentials: the station already has an account; use Change account on the operator page";

inline constexpr std::string_view kReplyInvalidLinkBarcode = "Invalid link_barcode message format";

inline constexpr std::string_view kCreateBarcodesPrefix = "create_barcodes_from_cart,";

namespace request {
struct GetCart {};
// The store state (anything after a comma ignored, as for get_cart).
struct GetStatus {};
// Back to the administrator page to enter the store account again.
struct ChangeAccount {};
struct AddItem {
  store::CartLine line;
};
struct CreateCredentials {
  app::Credentials credentials;
};
// The lines after "create_barcodes_from_cart," (the bare command word is read as one value).
using CreateBarcodes = SheetLines;
// A scan as the scanner typed it: a product line or a manufacturer's barcode (the station decides).
struct Scan {
  std::string text;
};
// Link a barcode key to a store line (the fields are checked by the handler, which says why).
struct LinkBarcode {
  std::string key;
  store::CartLine line;
};
struct UnlinkBarcode {
  std::string key;
};
struct GetLinks {};
// How the station reads a scan, without adding anything (the scanner check page).
struct ReadScan {
  std::string text;
};
// A CSV of links (key,product_code,unit,quantity) to add or replace, all or none.
struct ImportLinks {
  std::string csv;
};
// A known command whose fields break its rules; `reply` is also the error-stream line.
struct Invalid {
  std::string_view reply;
};
struct Unknown {};
}  // namespace request

using Request = std::variant<request::GetCart, request::AddItem, request::CreateCredentials, request::CreateBarcodes,
                             request::Invalid, request::Unknown, request::GetStatus, request::ChangeAccount,
                             request::Scan, request::LinkBarcode, request::UnlinkBarcode, request::GetLinks,
                             request::ImportLinks, request::ReadScan>;

// The text up to the first comma, or the whole text.
std::string_view command_word(std::string_view text);

// Reads one message. Views point into `text`; the fields of add_item and create_credentials are
// copied, since their handlers outlive the read buffer's turn.
Request parse_request(std::string_view text);

// The fields of a barcode-sheet request (the text after its command word and comma).
SheetLines read_sheet_lines(std::string_view cart_lines);

// What "Received WebSocket message: {text}" shows: create_credentials is cut before its second
// comma so that the password never reaches the console; import_links shows its word only.
std::string_view shown_message(std::string_view text);

// Appends "{prefix}{text}" to `out` after clearing it (reuses its capacity).
void compose_line(std::string& out, std::string_view prefix, std::string_view text);

// The reply to get_cart when the cart could not be read.
std::string cart_unreadable_reply(std::string_view error);

// Replies to add_item once the store has answered: the line as added (quantity in plain
// decimal), or why the submission failed.
std::string item_added_reply(const store::CartLine& line);
std::string add_failed_reply(std::string_view error);
// The reply that ends an addition: added, failed, or unconfirmed ("Unconfirmed item: {code},
// unit: {unit}, qty: {qty}: {reason}; checking the cart": the request reached the store but its
// answer did not come back, and the cart check will tell).
std::string addition_reply(const store::CartLine& line, const store::AddOutcome& outcome);

// The store state as the pages read it: {"store":"ready|connecting|refused","detail":"...",
// "next_try_seconds":N or null,"version":"..."}; the seconds counted from `now`, rounded up.
std::string status_json(const store::StoreState& state, std::string_view version,
                        std::chrono::steady_clock::time_point now);
// The unsolicited text sent to every open page when the store state changes.
std::string status_message(std::string_view status_json);
// Why a store request is not even tried while the store is not ready ({error} of the add_item and
// get_cart failure replies): "the store is not reachable: ..." or "the store refused the account: ...".
std::string store_unavailable_error(const store::StoreState& state);
// The same for what an addition learnt before its post.
std::string store_unavailable_error(const store::LoginFailure& failure);

// Replies to a scan that adds nothing, and to the link requests.
std::string refused_scan_reply(std::string_view reason);
std::string unknown_barcode_reply(std::string_view barcode_json);
std::string unreadable_barcode_reply(std::string_view reason);
// Sent just before the reply to a linked barcode's addition: what the barcode said, for the
// page's scan log ({"key":...,"lot":...,"expiry":...,"expired":true|false,...}).
std::string barcode_message(std::string_view barcode_json);
std::string linked_reply(std::string_view key, const store::CartLine& line);
std::string link_refused_reply(std::string_view key, std::string_view reason);
std::string unlinked_reply(std::string_view key, bool existed);
std::string unlink_failed_reply(std::string_view key, std::string_view reason);
std::string links_message(std::string_view links_json);
std::string scan_reading_message(std::string_view reading_json);
std::string links_imported_reply(std::size_t count);
// "Import refused: row 3: ...; row 7: ..." (nothing was changed).
std::string import_refused_reply(std::string_view reasons);
std::string import_failed_reply(std::string_view reason);

// Replies to create_credentials: the first success reply, and the failure reply of each step.
std::string credentials_created_reply(std::string_view username, std::string_view shown_path);
std::string_view credentials_failed_reply(app::CredentialsWriteStep step);

}  // namespace kestrion::backend
