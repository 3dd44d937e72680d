// Reading the kernel's table of TCP sockets (/proc/net/tcp and /proc/net/tcp6): pure text in,
// rows out, so that the rules are tested without a socket.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion::platform {

struct ProcTcpRow {
  TcpEnd local;
  TcpEnd remote;
  unsigned state = 0;  // 0x01 established, 0x0A listening, ...
  std::uint32_t uid = 0;
};

inline constexpr unsigned kTcpListen = 0x0A;
inline constexpr unsigned kTcpTimeWait = 0x06;

// One line of the table (the heading line and anything unreadable give nothing). Addresses are
// hexadecimal 32-bit words in the kernel's byte order (little-endian here); ports are plain
// hexadecimal numbers.
std::optional<ProcTcpRow> parse_proc_tcp_line(std::string_view line);

// The same address and port; an IPv4 address written as IPv6 (::ffff:a.b.c.d) is the IPv4 one.
bool same_end(const TcpEnd& a, const TcpEnd& b);

// The uid of the first row of `table` whose ends are `local` and `remote`, in `state`, or with
// `state` 0 in any state but TIME_WAIT.
std::optional<std::uint32_t> find_socket_owner(std::string_view table, const TcpEnd& local, const TcpEnd& remote,
                                               unsigned state = 0);

}  // namespace kestrion::platform
