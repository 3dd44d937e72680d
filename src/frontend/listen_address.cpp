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

}  // namespace kestrion::frontend
