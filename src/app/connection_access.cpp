// The same-user rule and the Host allow-list, for both listening ports.
#include "app/connection_access.hpp"

#include "app/console.hpp"
#include "app/host_port.hpp"
#include "platform/platform.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace kestrion::app {
namespace {

using tcp = boost::asio::ip::tcp;

constexpr auto kRefusalNoticeEvery = std::chrono::minutes(1);

platform::TcpEnd tcp_end(const tcp::endpoint& endpoint) {
  platform::TcpEnd end;
  end.port = endpoint.port();
  const auto address = endpoint.address();
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  } else {
    end.v6 = true;
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  }
  return end;
}

// One line per refused user a minute at most: a program that keeps trying must not flood the
// console.
void tell_refused(const std::string& user) {
  static std::mutex mutex;
  static std::map<std::string, std::chrono::steady_clock::time_point> told;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex);
    auto it = told.find(user);
    if (it != told.end() && now - it->second < kRefusalNoticeEvery) return;
    told[user] = now;
  }
  print_err("Refused a connection from another user of this computer: " + user);
}

}  // namespace

AccessSettings access_settings(const Settings& settings) {
  return AccessSettings{split_host_port(settings.server.http_domain).host, settings.station.allowed_hosts,
                        settings.station.same_user_only};
}

ConnectionAccess::ConnectionAccess(const AccessSettings& settings, const tcp::endpoint& listening)
    : hosts_(settings.configured_host, listening.port(), settings.allowed_hosts),
      check_peers_(settings.same_user_only) {
  if (!check_peers_ || platform::tcp_owners_known(tcp_end(listening))) return;
  check_peers_ = false;
  static std::atomic<bool> said{false};
  // A notice, not a failure: on the error stream it could be taken for the reason of a failed
  // start that happened meanwhile (the line a console window of its own repeats).
  if (!said.exchange(true)) {
    print_out("This system does not say which user a connection comes from: connections from other users of "
              "this computer are not refused.");
  }
}

bool ConnectionAccess::peer_allowed(const tcp::socket& socket) const {
  if (!check_peers_) return true;
  boost::system::error_code local_ec;
  boost::system::error_code peer_ec;
  const auto local = socket.local_endpoint(local_ec);
  const auto peer = socket.remote_endpoint(peer_ec);
  // A peer that is already gone has nothing left to be served.
  if (local_ec || peer_ec) return false;
  const auto owner = platform::tcp_peer_owner(tcp_end(local), tcp_end(peer));
  switch (owner.kind) {
    case platform::PeerOwner::Kind::this_user:
      return true;
    case platform::PeerOwner::Kind::other_user:
      tell_refused(owner.user);
      return false;
    case platform::PeerOwner::Kind::unplaced:
      break;
  }
  tell_refused("a program the system does not list");
  return false;
}

std::string closing_answer(unsigned status, std::string_view reason, std::string_view body) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  answer += "Content-Type: text/plain; charset=utf-8\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += "Connection: close\r\n\r\n";
  answer.append(body);
  return answer;
}

}  // namespace kestrion::app
