// Who is at the other end of a loopback connection. Linux: the rows of /proc/net/tcp and
// /proc/net/tcp6 read as a table of lines, then real connections over 127.0.0.1 and ::1 from this
// process and from a child that runs as another user. Windows (Wine): the station's own
// connections are never taken for another user's.
#include "platform/platform.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#ifndef _WIN32
#include "platform/proc_net_tcp.hpp"
#include "support/other_user.hpp"

#include <unistd.h>
#endif

namespace kestrion::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TcpEnd end_of(const tcp::endpoint& endpoint) {
  TcpEnd end;
  end.port = endpoint.port();
  if (endpoint.address().is_v4()) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  } else {
    end.v6 = true;
    const auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  }
  return end;
}


// A listener on `address` with a free port, or nothing when this machine has no such address.
std::optional<tcp::acceptor> listener(asio::io_context& io, const char* address) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::make_address(address), 0);
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(16, ec);
  if (ec) return std::nullopt;
  return acceptor;
}

#ifndef _WIN32
TcpEnd end_of(const char* address, std::uint16_t port) {
  return end_of(tcp::endpoint(asio::ip::make_address(address), port));
}

TEST(ProcNetTcp, RowsAsTheKernelWritesThem) {
  const char* v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:0BD6 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1228 1 0 100 0 0 10 0\n"
      "   1: 0100007F:0BD6 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 1229 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:9C40 0100007F:0BD6 01 00000000:00000000 00:00000000 00000000 65534        0 1230 1 0 20 4 30 10 -1\n";
  const auto heading = parse_proc_tcp_line(
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode");
  EXPECT_FALSE(heading);
  const auto row = parse_proc_tcp_line(
      "   2: 0100007F:9C40 0100007F:0BD6 01 00000000:00000000 00:00000000 00000000 65534        0 1230 1 0");
  ASSERT_TRUE(row);
  EXPECT_TRUE(same_end(row->local, end_of("127.0.0.1", 40000)));
  EXPECT_TRUE(same_end(row->remote, end_of("127.0.0.1", 3030)));
  EXPECT_EQ(row->state, 1u);
  EXPECT_EQ(row->uid, 65534u);

  const auto station = end_of("127.0.0.1", 3030);
  const auto peer = end_of("127.0.0.1", 40000);
  EXPECT_EQ(find_socket_owner(v4, peer, station), 65534u);   // the peer's socket
  EXPECT_EQ(find_socket_owner(v4, station, peer), 1000u);    // the station's end of it
  EXPECT_EQ(find_socket_owner(v4, station, end_of("0.0.0.0", 0), kTcpListen), 0u);
  EXPECT_FALSE(find_socket_owner(v4, end_of("127.0.0.1", 40001), station));

  // IPv6: four words, each in the kernel's byte order; ::1 ends in 01000000.
  const std::string v6 =
      "   0: 00000000000000000000000001000000:0BB8 00000000000000000000000001000000:A000 01 00000000:00000000 "
      "00:00000000 00000000  1000        0 1 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:A001 0000000000000000FFFF00000100007F:0BB8 01 00000000:00000000 "
      "00:00000000 00000000    33        0 2 1 0\n";
  EXPECT_EQ(find_socket_owner(v6, end_of("::1", 3000), end_of("::1", 40960)), 1000u);
  // An IPv4 peer of an IPv6 socket is listed with a mapped address.
  EXPECT_EQ(find_socket_owner(v6, end_of("127.0.0.1", 40961), end_of("127.0.0.1", 3000)), 33u);

  for (const char* broken : {"", "   0:", "   0: 0100007F:0BD6", "   0: 0100007F:0BD6 00000000:0000 0A a:b c:d e x",
                             "   0: 0100007G:0BD6 00000000:0000 0A 0:0 0:0 0 0", "   0: 100007F:0BD6 00000000:0000 0A 0:0 0:0 0 0"}) {
    EXPECT_FALSE(parse_proc_tcp_line(broken)) << broken;
  }
}

// Connections over both loopback addresses, from this process and from a child that runs as
// nobody: the owner is found for each, and told apart.
TEST(PeerOwner, LoopbackConnectionsOfThisUserAndOfAnother) {
  asio::io_context io;
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    auto acceptor = listener(io, address);
    if (!acceptor) {
      if (std::string(address) == "::1") GTEST_SKIP() << "this machine has no IPv6 loopback address";
      FAIL() << "cannot listen on " << address;
    }
    EXPECT_TRUE(tcp_owners_known(end_of(acceptor->local_endpoint())));

    tcp::socket client(io);
    client.connect(acceptor->local_endpoint());
    tcp::socket served = acceptor->accept();
    auto owner = tcp_peer_owner(end_of(served.local_endpoint()), end_of(served.remote_endpoint()));
    EXPECT_EQ(owner.kind, PeerOwner::Kind::this_user);

    // A connection nobody listed (no such peer port) is not placed.
    auto unknown = end_of(served.remote_endpoint());
    unknown.port = static_cast<std::uint16_t>(unknown.port ^ 0x5555);
    EXPECT_EQ(tcp_peer_owner(end_of(served.local_endpoint()), unknown).kind, PeerOwner::Kind::unplaced);

    if (::geteuid() != 0) continue;  // dropping to another user needs root
    // The child connects, then waits for the answer: the owner is looked up while it is there.
    std::optional<PeerOwner> seen;
    std::thread answer([&] {
      tcp::socket other = acceptor->accept();
      seen = tcp_peer_owner(end_of(other.local_endpoint()), end_of(other.remote_endpoint()));
      boost::system::error_code ignored;
      asio::write(other, asio::buffer(std::string("seen")), ignored);
    });
    const auto got = test::exchange_as_nobody(acceptor->local_endpoint().port(), "x", std::string(address) == "::1");
    answer.join();
    EXPECT_EQ(got, "seen");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->kind, PeerOwner::Kind::other_user);
    EXPECT_NE(seen->user.find("65534"), std::string::npos) << seen->user;
  }
}
#else
// Wine lists sockets without owners: the station runs with the rule off (it says so), and a
// connection of its own is never refused. Where owners are listed, one's own connection is
// this user's.
TEST(PeerOwner, OwnConnectionIsThisUsers) {
  asio::io_context io;
  auto acceptor = listener(io, "127.0.0.1");
  ASSERT_TRUE(acceptor);
  tcp::socket client(io);
  client.connect(acceptor->local_endpoint());
  tcp::socket served = acceptor->accept();
  const bool known = tcp_owners_known(end_of(acceptor->local_endpoint()));
  std::printf("this system %s the owners of TCP sockets\n", known ? "names" : "does not name");
  if (known) {
    EXPECT_EQ(tcp_peer_owner(end_of(served.local_endpoint()), end_of(served.remote_endpoint())).kind,
              PeerOwner::Kind::this_user);
  }
}
#endif

}  // namespace
}  // namespace kestrion::platform
