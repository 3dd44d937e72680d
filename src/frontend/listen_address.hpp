// The listening address setting: "host:port" text split into its two parts before resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::frontend {

struct HostPort {
  std::string host;    // a name or an address; an IPv6 address without its brackets
  std::uint16_t port;  // 0 asks the system for a free port
};

// "localhost:8000" -> {"localhost", 8000}; "[::1]:80" -> {"::1", 80}. Nothing when the port is
// missing or not a number from 0 to 65535, or the host is empty.
std::optional<HostPort> split_host_port(std::string_view text);

}  // namespace kestrion::frontend
