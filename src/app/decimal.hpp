// Unsigned decimal numbers, the one rule for the counts the station reads: quantities in
// requests and links, and the counts on the store's pages.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kestrion::app {

// ASCII digits, optionally after one "+", nothing before or after; must fit 32 bits.
// Leading zeros are fine ("007" is 7).
constexpr std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace kestrion::app
