// ASCII digits, and ASCII letter case: the one rule for the names the station compares (header
// and setting names, schemes, hosts, file extensions, log levels, charset labels). Other bytes,
// UTF-8 included, are never digits and never change case, whatever the C locale says.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrion::app {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

// Equal but for the case of ASCII letters.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace kestrion::app
