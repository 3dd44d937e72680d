// Which Host header values the station answers: its own names for its own address. A page of
// another site whose name has been pointed at 127.0.0.1 (DNS rebinding) is same-origin with
// itself and could read every answer; its requests carry that foreign name in Host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::app {

class HostAllowList {
 public:
  // The names of one listening port: "localhost", "127.0.0.1", "[::1]" and `configured_host`
  // (the front end's host setting; an IPv6 address without brackets), each alone or with
  // `port`. `extra` (station.allowed_hosts) adds names the same way ("name" alone or with the
  // port; "name:port" only so); "*" lets every Host in.
  HostAllowList(std::string_view configured_host, std::uint16_t port, const std::vector<std::string>& extra = {});

  // One Host header value; compared without regard to ASCII letter case.
  bool allows(std::string_view host) const;

  // The whole request's Host headers: exactly one, and allowed.
  bool allows_headers(const std::vector<std::string_view>& hosts) const;

 private:
  void add_name(std::string_view host);
  std::vector<std::string> allowed_;
  bool any_ = false;
};

// The one-line body of a refused HTTP request (421 Misdirected Request).
inline constexpr std::string_view kMisdirectedBody = "This station answers only to its own names.\n";

}  // namespace kestrion::app
