// Splitting "host:port" text.
#include "app/host_port.hpp"

#include <charconv>

namespace kestrion::app {

HostPort split_host_port(std::string_view text) {
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close != std::string_view::npos) {
      HostPort hp{std::string(text.substr(1, close - 1)), "", true};
      if (close + 1 < text.size() && text[close + 1] == ':') hp.port = std::string(text.substr(close + 2));
      return hp;
    }
  }
  // Also reached by "[" without a closing bracket. A bare "::1" would split into ":" and "1", so
  // IPv6 needs its brackets.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), "", false};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)), false};
}

std::optional<std::uint16_t> port_number(std::string_view port) {
  // Five digits give at most 99999, so the value cannot overflow before the range test. Comparing
  // end with the text's end rejects "80a"; "00080" is 80.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace kestrion::app
