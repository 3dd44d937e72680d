// Product code and unit: no control characters, at most 64 characters.
#include "backend/line_fields.hpp"

namespace kestrion::backend {
namespace {

enum class FieldFault { none, control, too_long };

FieldFault field_fault(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return FieldFault::control;
    // U+0080..U+009F are encoded C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return FieldFault::control;
    }
    // Every byte but a continuation byte starts a character.
    if ((byte & 0xC0) != 0x80) ++characters;
  }
  return characters > kMaxLineFieldCharacters ? FieldFault::too_long : FieldFault::none;
}

}  // namespace

std::optional<std::string_view> line_fields_refusal(std::string_view product_code, std::string_view unit) {
  switch (field_fault(product_code)) {
    case FieldFault::control: return kReplyCodeControl;
    case FieldFault::too_long: return kReplyCodeTooLong;
    case FieldFault::none: break;
  }
  switch (field_fault(unit)) {
    case FieldFault::control: return kReplyUnitControl;
    case FieldFault::too_long: return kReplyUnitTooLong;
    case FieldFault::none: break;
  }
  return std::nullopt;
}

}  // namespace kestrion::backend
