// Who owns the other end of a loopback connection, on Windows: the TCP table with owning
// process ids (GetExtendedTcpTable), then that process's token user, compared with ours.
#include "platform/platform.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kestrion::platform {
namespace {

// The table of one address family, grown until it fits (connections come and go meanwhile).
std::vector<char> tcp_table(ULONG family) {
  std::vector<char> buffer(16 * 1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG size = static_cast<ULONG>(buffer.size());
    const DWORD rc = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(size + 4096);
  }
  return {};
}

TcpEnd v4_end(DWORD address, DWORD port) {
  TcpEnd end;
  std::memcpy(end.address.data(), &address, 4);  // already in network byte order
  end.port = ntohs(static_cast<u_short>(port));
  return end;
}

TcpEnd v6_end(const UCHAR (&address)[16], DWORD port) {
  TcpEnd end;
  end.v6 = true;
  std::memcpy(end.address.data(), address, 16);
  end.port = ntohs(static_cast<u_short>(port));
  return end;
}

// An IPv4 address in IPv6 form (::ffff:a.b.c.d) as the IPv4 one.
TcpEnd plain(const TcpEnd& end) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!end.v6 || std::memcmp(end.address.data(), kMapped, 12) != 0) return end;
  TcpEnd v4;
  v4.port = end.port;
  std::memcpy(v4.address.data(), end.address.data() + 12, 4);
  return v4;
}

bool same(const TcpEnd& a, const TcpEnd& b) {
  const TcpEnd x = plain(a);
  const TcpEnd y = plain(b);
  return x.v6 == y.v6 && x.port == y.port && std::memcmp(x.address.data(), y.address.data(), x.v6 ? 16 : 4) == 0;
}

// The process owning the socket whose ends are `local` and `remote` (a listening one when
// `listening`); nothing when no row matches.
std::optional<DWORD> owning_process(const TcpEnd& local, const TcpEnd& remote, bool listening) {
  for (ULONG family : {static_cast<ULONG>(AF_INET), static_cast<ULONG>(AF_INET6)}) {
    const auto buffer = tcp_table(family);
    if (buffer.empty()) continue;
    if (family == AF_INET) {
      const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (listening ? row.dwState != MIB_TCP_STATE_LISTEN
                      : !same(v4_end(row.dwRemoteAddr, row.dwRemotePort), remote)) {
          continue;
        }
        if (same(v4_end(row.dwLocalAddr, row.dwLocalPort), local)) return row.dwOwningPid;
      }
    } else {
      const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (listening ? row.dwState != MIB_TCP_STATE_LISTEN
                      : !same(v6_end(row.ucRemoteAddr, row.dwRemotePort), remote)) {
          continue;
        }
        if (same(v6_end(row.ucLocalAddr, row.dwLocalPort), local)) return row.dwOwningPid;
      }
    }
  }
  return std::nullopt;
}

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The token user of a process, as a copy of its SID's bytes; empty when it cannot be read.
std::vector<char> process_user(DWORD pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return {};
  Handle token(raw_token);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<char> info(size);
  if (!::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) return {};
  return info;
}

PSID sid_of(std::vector<char>& token_user) { return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid; }

std::string account_name(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  if (!::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return "an unknown account";
  std::wstring whole = std::wstring(domain) + L"\\" + name;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, whole.data(), static_cast<int>(whole.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, whole.data(), static_cast<int>(whole.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

bool tcp_owners_known(const TcpEnd& listening) {
  // Wine lists the sockets but gives every one the process id 0.
  const auto pid = owning_process(listening, TcpEnd{}, true);
  return pid && *pid == ::GetCurrentProcessId();
}

PeerOwner tcp_peer_owner(const TcpEnd& local, const TcpEnd& peer) {
  const auto pid = owning_process(peer, local, false);
  if (!pid) return PeerOwner{PeerOwner::Kind::unplaced, {}};
  if (*pid == ::GetCurrentProcessId()) return PeerOwner{PeerOwner::Kind::this_user, {}};
  auto ours = process_user(::GetCurrentProcessId());
  auto theirs = process_user(*pid);
  // A process whose token this user may not read (another user's, or the system's) is not this
  // user's.
  if (theirs.empty()) return PeerOwner{PeerOwner::Kind::other_user, "the user of process " + std::to_string(*pid)};
  if (!ours.empty() && ::EqualSid(sid_of(ours), sid_of(theirs))) return PeerOwner{PeerOwner::Kind::this_user, {}};
  return PeerOwner{PeerOwner::Kind::other_user, account_name(sid_of(theirs))};
}

}  // namespace kestrion::platform
