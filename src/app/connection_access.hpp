// What both listening ports check before they act on a connection: that its peer is a program of
// the user who runs the station (before anything is read), and that a request names the station
// by one of its own names (before anything but its head is read).
#pragma once

#include "app/host_allow_list.hpp"
#include "app/settings.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kestrion::app {

// The settings the checks use: the front end's configured host, station.allowed_hosts and
// station.same_user_only.
struct AccessSettings {
  std::string configured_host;
  std::vector<std::string> allowed_hosts;
  bool same_user_only = true;
};

AccessSettings access_settings(const Settings& settings);

class ConnectionAccess {
 public:
  // For the port listening at `listening`. When the rule is on but the system names no socket
  // owners, the console says so (once per process) and connections are let in.
  ConnectionAccess(const AccessSettings& settings, const boost::asio::ip::tcp::endpoint& listening);

  // False for a connection whose peer belongs to another user of this computer, or that the
  // system's table does not list; the console names the user, at most once a minute per user.
  bool peer_allowed(const boost::asio::ip::tcp::socket& socket) const;

  // The values of every Host header of one request.
  bool host_allowed(const std::vector<std::string_view>& hosts) const { return hosts_.allows_headers(hosts); }

  bool checks_peers() const { return check_peers_; }

 private:
  HostAllowList hosts_;
  bool check_peers_;
};

// A whole HTTP/1.1 answer that closes the connection: status line, a plain-text body of one line.
std::string closing_answer(unsigned status, std::string_view reason, std::string_view body);

inline constexpr std::string_view kOtherUserBody = "Only the user who runs the station may use it.\n";

}  // namespace kestrion::app
