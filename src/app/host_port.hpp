// "host:port" text split into its two parts, for the front end's listening address and for the
// origins the WebSocket accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::app {

struct HostPort {
  std::string host;  // a name or an address; an IPv6 address without its brackets
  std::string port;  // as written; empty when missing
  bool bracketed = false;  // the host was written in brackets ("[::1]:80")
};

// Split at the last colon, or after the closing bracket of "[v6]": "localhost:8000" ->
// {"localhost", "8000"}; "[::1]:80" -> {"::1", "80"}; "example.test" -> {"example.test", ""}.
HostPort split_host_port(std::string_view text);

// The port as a number from 0 to 65535 (at most five digits); nothing otherwise.
std::optional<std::uint16_t> port_number(std::string_view port);

}  // namespace kestrion::app
