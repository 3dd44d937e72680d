// Origin rule for WebSocket handshakes.
#include "backend/origin_policy.hpp"

#include "app/ascii.hpp"

#include <algorithm>

namespace kestrion::backend {
namespace {

// Builds the list of allowed origins once, in the constructor, and then answers each query by
// comparing the whole origin text, so scheme, host and port must all match.
bool listed(const std::vector<std::string>& origins, std::string_view origin) {
  return std::any_of(origins.begin(), origins.end(),
                     [&](const std::string& o) { return app::ascii_iequals(o, origin); });
}

// Hosts in an origin: IPv6 literals keep their brackets.
std::string origin_host(std::string_view host) {
  std::string out;
  const bool ipv6 = host.find(':') != std::string_view::npos;
  out.reserve(host.size() + 2);
  if (ipv6) out.push_back('[');
  out.append(host);
  if (ipv6) out.push_back(']');
  return out;
}

}  // namespace

OriginPolicy::OriginPolicy(std::string_view http_domain, const std::vector<std::string>& resolved_addresses) {
  auto hp = split_host_port(http_domain);
  std::vector<std::string> hosts{"localhost", "127.0.0.1"};
  if (!hp.host.empty()) hosts.push_back(hp.host);
  hosts.insert(hosts.end(), resolved_addresses.begin(), resolved_addresses.end());
  // Browsers leave the default port out of an origin.
  std::string suffix = hp.port.empty() || hp.port == "80" ? "" : ":" + hp.port;
  for (const auto& host : hosts) {
    auto origin = "http://" + origin_host(host) + suffix;
    // The same host can come in twice, for instance when http_domain is itself localhost; the
    // second is dropped.
    if (!listed(allowed_, origin)) allowed_.push_back(std::move(origin));
  }
}

bool OriginPolicy::allows(std::string_view origin) const {
  return listed(allowed_, origin);
}

}  // namespace kestrion::backend
