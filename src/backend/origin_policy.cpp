// Origin rule for WebSocket handshakes.
#include "backend/origin_policy.hpp"

#include <algorithm>

namespace kestrion::backend {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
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

HostPort split_host_port(std::string_view domain) {
  if (domain.starts_with('[')) {
    auto close = domain.find(']');
    if (close != std::string_view::npos) {
      HostPort hp{std::string(domain.substr(1, close - 1)), ""};
      if (close + 1 < domain.size() && domain[close + 1] == ':') hp.port = std::string(domain.substr(close + 2));
      return hp;
    }
  }
  auto colon = domain.rfind(':');
  if (colon == std::string_view::npos) return {std::string(domain), ""};
  return {std::string(domain.substr(0, colon)), std::string(domain.substr(colon + 1))};
}

OriginPolicy::OriginPolicy(std::string_view http_domain, const std::vector<std::string>& resolved_addresses) {
  auto hp = split_host_port(http_domain);
  std::vector<std::string> hosts{"localhost", "127.0.0.1"};
  if (!hp.host.empty()) hosts.push_back(hp.host);
  hosts.insert(hosts.end(), resolved_addresses.begin(), resolved_addresses.end());
  // Browsers leave the default port out of an origin.
  std::string suffix = hp.port.empty() || hp.port == "80" ? "" : ":" + hp.port;
  for (const auto& host : hosts) {
    auto origin = lower("http://" + origin_host(host) + suffix);
    if (std::find(allowed_.begin(), allowed_.end(), origin) == allowed_.end()) allowed_.push_back(origin);
  }
}

bool OriginPolicy::allows(std::string_view origin) const {
  auto wanted = lower(origin);
  return std::find(allowed_.begin(), allowed_.end(), wanted) != allowed_.end();
}

}  // namespace kestrion::backend
