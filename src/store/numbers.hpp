// Number reading and writing as the store pages and the cart JSON need them (whole counts are
// read by app::parse_u32).
#pragma once

#include "app/decimal.hpp"
#include "app/errors.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::store {

// An optional sign, then digits with an optional decimal point and an optional exponent, or one
// of the words inf, infinity, nan in any letter case; nothing before or after. Rounded to the
// nearest 32-bit value; values too large become infinity, too small become zero. The error
// says why the text is not a number.
app::Result<float> parse_f32(std::string_view text);

// The shortest text that reads back as the same 32-bit value, with ".0" after a whole value
// ("12.0"); "null" when the value is not finite. Always valid JSON.
std::string format_f32(float value);

}  // namespace kestrion::store
