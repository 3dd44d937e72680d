// Checking the listening address setting.
#include "frontend/listen_address.hpp"

#include "app/host_port.hpp"

namespace kestrion::frontend {

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  auto parts = app::split_host_port(text);
  // Without brackets the colons of an IPv6 address cannot be told from the port's.
  if (parts.host.empty() || (!parts.bracketed && parts.host.find(':') != std::string::npos)) return std::nullopt;
  auto port = app::port_number(parts.port);
  if (!port) return std::nullopt;
  return ListenAddress{std::move(parts.host), *port};
}

std::optional<std::string> page_url(std::string_view host, std::uint16_t port) {
  if (host.empty()) return std::nullopt;
  bool colon = false;
  for (char c : host) {
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (c == ':') {
      colon = true;
    } else if (!name_char) {
      return std::nullopt;
    }
  }
  std::string shown(host);
  // A browser cannot reach "every interface"; this computer is one of them.
  if (shown == "0.0.0.0" || shown == "::") shown = "localhost";
  if (colon && shown != "localhost") shown = "[" + shown + "]";
  return "http://" + shown + ":" + std::to_string(port);
}

}  // namespace kestrion::frontend
