// The WebSocket text protocol: request grammar, the quantity rule, reply texts, console line forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrion::backend {

// Reply texts that this layer produces itself (the handlers produce the others).
inline constexpr std::string_view kReplyUnknown = "Unknown message type";
inline constexpr std::string_view kReplyInvalidAddItem = "Invalid add_item message format";
inline constexpr std::string_view kReplyInvalidQuantity = "Invalid quantity";
inline constexpr std::string_view kReplyStateChanged = "State changed to Public";

inline constexpr std::string_view kBarcodePrefix = "create_barcodes_from_cart,";

namespace request {
struct GetCart {};
// A well-formed add_item line (the handler still receives the whole text).
struct AddItem {
  std::string_view product_code;
  std::string_view unit;
  std::uint32_t quantity = 0;
};
// add_item whose fields break the rules; `reply` is also the error-stream line.
struct BadAddItem {
  std::string_view reply;
};
struct CreateCredentials {};
// The text after "create_barcodes_from_cart," (the whole text for the bare command word).
struct CreateBarcodes {
  std::string_view cart_lines;
};
struct Unknown {};
}  // namespace request

using Request = std::variant<request::GetCart, request::AddItem, request::BadAddItem, request::CreateCredentials,
                             request::CreateBarcodes, request::Unknown>;

// The text up to the first comma, or the whole text.
std::string_view command_word(std::string_view text);

// Reads one message. Views point into `text`.
Request parse_request(std::string_view text);

// Unsigned 32-bit decimal: one optional '+', then one or more ASCII digits, value in range.
std::optional<std::uint32_t> parse_quantity(std::string_view field);

// What "Received WebSocket message: {text}" shows: create_credentials is cut before its second
// comma so that the password never reaches the console.
std::string_view shown_message(std::string_view text);

// Appends "{prefix}{text}" to `out` after clearing it (reuses its capacity).
void compose_line(std::string& out, std::string_view prefix, std::string_view text);

}  // namespace kestrion::backend
