// Who owns the other end of a loopback connection, on Linux: the kernel lists every TCP socket of
// this network namespace with its owner's uid in /proc/net/tcp and /proc/net/tcp6, and answers
// the same for one socket through sock_diag, which is asked first.
#include "platform/platform.hpp"
#include "platform/proc_net_tcp.hpp"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestrion::platform {
namespace {

// The whole file; empty when it cannot be read. The files are generated as they are read, so
// their size is unknown beforehand.
std::string read_table(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[16384];
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Both tables: an IPv4 connection to an IPv6 socket is listed in tcp6 with a mapped address.
std::optional<std::uint32_t> owner_of(const TcpEnd& local, const TcpEnd& remote, unsigned state) {
  const char* first = local.v6 ? "/proc/net/tcp6" : "/proc/net/tcp";
  const char* second = local.v6 ? "/proc/net/tcp" : "/proc/net/tcp6";
  for (const char* path : {first, second}) {
    if (auto uid = find_socket_owner(read_table(path), local, remote, state)) return uid;
  }
  return std::nullopt;
}

// The uid of the socket whose ends are exactly `local` and `remote`, asked of the kernel through
// sock_diag: one socket looked up by its addresses, where reading the tables walks every socket
// of the machine (milliseconds per connection, more with every open socket). Nothing when the
// kernel cannot be asked or knows no such live socket; the tables are read then.
std::optional<std::uint32_t> diag_owner(const TcpEnd& local, const TcpEnd& remote) {
  if (local.v6 != remote.v6) return std::nullopt;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = local.v6 ? AF_INET6 : AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(local.port);
  message.request.id.idiag_dport = htons(remote.port);
  std::memcpy(message.request.id.idiag_src, local.address.data(), local.v6 ? 16 : 4);
  std::memcpy(message.request.id.idiag_dst, remote.address.data(), remote.v6 ? 16 : 4);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::uint32_t> uid;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    const auto n = ::recv(fd, answer, sizeof answer, 0);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (n > 0 && NLMSG_OK(reply, static_cast<unsigned>(n)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      // A closed socket waiting out its last packets belongs to nobody any more.
      if (found->idiag_state != kTcpTimeWait) uid = found->idiag_uid;
    }
  }
  ::close(fd);
  return uid;
}

std::string user_name(std::uint32_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

}  // namespace

bool tcp_owners_known(const TcpEnd& listening) {
  TcpEnd nowhere;
  nowhere.v6 = listening.v6;
  const auto uid = owner_of(listening, nowhere, kTcpListen);
  return uid && *uid == static_cast<std::uint32_t>(::geteuid());
}

PeerOwner tcp_peer_owner(const TcpEnd& local, const TcpEnd& peer) {
  // The peer's socket is the row whose own end is the peer's and whose far end is ours.
  auto uid = diag_owner(peer, local);
  if (!uid) uid = owner_of(peer, local, 0);
  if (!uid) return PeerOwner{PeerOwner::Kind::unplaced, {}};
  if (*uid == static_cast<std::uint32_t>(::geteuid())) return PeerOwner{PeerOwner::Kind::this_user, {}};
  return PeerOwner{PeerOwner::Kind::other_user, user_name(*uid)};
}

}  // namespace kestrion::platform
