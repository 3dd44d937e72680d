// The rule for a store line's product code and unit as they arrive in a request: printable text
// of at most 64 characters. A control character (NUL, CR, LF, the group separator...) is never
// part of a product; sent on, it could split a form field or a journal row.
#pragma once

#include <optional>
#include <string_view>

namespace kestrion::backend {

inline constexpr std::size_t kMaxLineFieldCharacters = 64;

inline constexpr std::string_view kReplyCodeControl = "Invalid product code: it holds a control character";
inline constexpr std::string_view kReplyCodeTooLong = "Invalid product code: it is longer than 64 characters";
inline constexpr std::string_view kReplyUnitControl = "Invalid unit: it holds a control character";
inline constexpr std::string_view kReplyUnitTooLong = "Invalid unit: it is longer than 64 characters";

// The refusal of a line with this product code and unit, or nothing when both pass. Characters
// are counted as Unicode code points; control characters are C0, DEL and C1 (U+0080 to U+009F).
std::optional<std::string_view> line_fields_refusal(std::string_view product_code, std::string_view unit);

}  // namespace kestrion::backend
