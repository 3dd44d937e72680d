// Which browser origins may open the WebSocket: only the station's own front end.
#pragma once

#include "app/host_port.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kestrion::backend {

using app::HostPort;
using app::split_host_port;

// The origins of the front end: "http://" + host + ":" + port, where port is http_domain's port
// and host is localhost, 127.0.0.1, http_domain's host, or one of its resolved addresses.
class OriginPolicy {
 public:
  OriginPolicy(std::string_view http_domain, const std::vector<std::string>& resolved_addresses);

  // Requests without an Origin header come from programs, not pages, and are allowed.
  bool allows(std::string_view origin) const;

 private:
  std::vector<std::string> allowed_;  // compared without regard to ASCII case
};

}  // namespace kestrion::backend
