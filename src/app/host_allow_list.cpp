// The Host allow-list both listening ports share.
#include "app/host_allow_list.hpp"

#include "app/ascii.hpp"
#include "app/host_port.hpp"

#include <algorithm>

namespace kestrion::app {
namespace {

// A host as it stands in a Host header: IPv6 addresses in brackets.
std::string header_form(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return ascii_lower(host);
  return "[" + ascii_lower(host) + "]";
}

}  // namespace

HostAllowList::HostAllowList(std::string_view configured_host, std::uint16_t port,
                             const std::vector<std::string>& extra) {
  const std::string with_port = ":" + std::to_string(port);
  auto add_both = [&](const std::string& name) {
    if (name.empty() || name == "[]") return;
    add_name(name);
    add_name(name + with_port);
  };
  for (std::string_view own : {"localhost", "127.0.0.1", "::1"}) add_both(header_form(own));
  add_both(header_form(configured_host));
  for (const auto& entry : extra) {
    if (entry == "*") {
      any_ = true;
      continue;
    }
    auto hp = split_host_port(entry);
    if (hp.host.empty()) continue;
    if (hp.port.empty()) {
      add_both(header_form(hp.host));
    } else if (auto number = port_number(hp.port)) {
      add_name(header_form(hp.host) + ":" + std::to_string(*number));
    }
  }
}

void HostAllowList::add_name(std::string_view host) {
  if (std::none_of(allowed_.begin(), allowed_.end(), [&](const std::string& a) { return a == host; })) {
    allowed_.emplace_back(host);
  }
}

bool HostAllowList::allows(std::string_view host) const {
  if (any_) return true;
  return std::any_of(allowed_.begin(), allowed_.end(), [&](const std::string& a) { return ascii_iequals(a, host); });
}

bool HostAllowList::allows_headers(const std::vector<std::string_view>& hosts) const {
  if (any_) return true;
  // No Host, or two that could be read differently by two readers: neither names this station.
  return hosts.size() == 1 && allows(hosts.front());
}

}  // namespace kestrion::app
