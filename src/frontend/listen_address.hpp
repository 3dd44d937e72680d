// The listening address setting: "host:port" text checked before resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::frontend {

struct ListenAddress {
  std::string host;    // a name or an address; an IPv6 address without its brackets
  std::uint16_t port;  // 0 asks the system for a free port
};

// "localhost:8000" -> {"localhost", 8000}; "[::1]:80" -> {"::1", 80}. Nothing when the port is
// missing or not a number from 0 to 65535, the host is empty, or an IPv6 address lacks brackets.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

// The address of the station's page for the user's browser: "http://" with `host` (IPv6 in
// brackets; "localhost" for an address that means every interface) and `port`. Nothing when
// the host holds anything but ASCII letters, digits, '.', '-' and an IPv6 address's ':': the
// text goes to the system's URL handler.
std::optional<std::string> page_url(std::string_view host, std::uint16_t port);

}  // namespace kestrion::frontend
