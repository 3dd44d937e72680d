// /proc/net/tcp(6) lines: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
#include "platform/proc_net_tcp.hpp"

#include <algorithm>

namespace kestrion::platform {
namespace {

std::optional<std::uint32_t> hex_number(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

std::optional<std::uint32_t> decimal_number(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// "0100007F:0BB8" (IPv4) or 32 hex digits and a port (IPv6). Each 32-bit word is printed as the
// kernel holds it in memory, which on a little-endian machine reverses its four bytes.
std::optional<TcpEnd> parse_end(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const auto port = hex_number(text.substr(colon + 1));
  if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32)) return std::nullopt;
  TcpEnd end;
  end.v6 = address.size() == 32;
  end.port = static_cast<std::uint16_t>(*port);
  for (std::size_t word = 0; word < address.size() / 8; ++word) {
    const auto value = hex_number(address.substr(word * 8, 8));
    if (!value) return std::nullopt;
    for (std::size_t byte = 0; byte < 4; ++byte) {
      end.address[word * 4 + byte] = static_cast<std::uint8_t>(*value >> (8 * byte));
    }
  }
  return end;
}

// The next blank-separated field of `line`, taken off its front.
std::string_view next_field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = std::min(line.find(' '), line.size());
  const auto field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

// An IPv4 address in IPv6 form (::ffff:a.b.c.d) as the IPv4 one; anything else as it is.
TcpEnd plain(const TcpEnd& end) {
  if (!end.v6) return end;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!std::equal(std::begin(kMapped), std::end(kMapped), end.address.begin())) return end;
  TcpEnd v4;
  v4.port = end.port;
  std::copy(end.address.begin() + 12, end.address.end(), v4.address.begin());
  return v4;
}

}  // namespace

std::optional<ProcTcpRow> parse_proc_tcp_line(std::string_view line) {
  const auto slot = next_field(line);
  if (slot.empty() || slot.back() != ':') return std::nullopt;
  ProcTcpRow row;
  const auto local = parse_end(next_field(line));
  const auto remote = parse_end(next_field(line));
  const auto state = hex_number(next_field(line));
  if (!local || !remote || !state) return std::nullopt;
  for (int skipped = 0; skipped < 3; ++skipped) next_field(line);  // queues, timer, retransmits
  const auto uid = decimal_number(next_field(line));
  if (!uid) return std::nullopt;
  row.local = *local;
  row.remote = *remote;
  row.state = *state;
  row.uid = *uid;
  return row;
}

bool same_end(const TcpEnd& a, const TcpEnd& b) {
  const TcpEnd x = plain(a);
  const TcpEnd y = plain(b);
  if (x.v6 != y.v6 || x.port != y.port) return false;
  const std::size_t length = x.v6 ? 16 : 4;
  return std::equal(x.address.begin(), x.address.begin() + static_cast<std::ptrdiff_t>(length), y.address.begin());
}

std::optional<std::uint32_t> find_socket_owner(std::string_view table, const TcpEnd& local, const TcpEnd& remote,
                                               unsigned state) {
  while (!table.empty()) {
    const auto newline = std::min(table.find('\n'), table.size());
    const auto row = parse_proc_tcp_line(table.substr(0, newline));
    table.remove_prefix(std::min(newline + 1, table.size()));
    if (!row || (state != 0 && row->state != state)) continue;
    // A closed socket waiting out its last packets belongs to nobody any more (its uid reads 0).
    if (state == 0 && row->state == kTcpTimeWait) continue;
    if (same_end(row->local, local) && same_end(row->remote, remote)) return row->uid;
  }
  return std::nullopt;
}

}  // namespace kestrion::platform
