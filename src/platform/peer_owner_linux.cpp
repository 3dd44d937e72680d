// Who owns the other end of a loopback connection, on Linux: the kernel lists every TCP socket of
// this network namespace with its owner's uid in /proc/net/tcp and /proc/net/tcp6.
#include "platform/platform.hpp"
#include "platform/proc_net_tcp.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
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
  const auto uid = owner_of(peer, local, 0);
  if (!uid) return PeerOwner{PeerOwner::Kind::unplaced, {}};
  if (*uid == static_cast<std::uint32_t>(::geteuid())) return PeerOwner{PeerOwner::Kind::this_user, {}};
  return PeerOwner{PeerOwner::Kind::other_user, user_name(*uid)};
}

}  // namespace kestrion::platform
