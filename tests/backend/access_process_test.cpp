// Who can reach a running station: a table of Host headers against both ports (the front end's
// history export and the WebSocket handshake), then connections from a process of another user
// of the computer, refused on both ports before their request is read.
#include "backend/websocket_service.hpp"
#include "support/raw_http.hpp"
#include "support/station.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/other_user.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

namespace kestrion::backend {
namespace {

using test::Station;

// A station in Public mode whose store cannot be reached: the pages and the journal are served
// all the same, and nothing waits on a store.
constexpr const char* kAccount = "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
std::map<std::string, std::string> station_env() {
  return {{"APP_store.base_url", "http://127.0.0.1:9"}, {"APP_station.allowed_hosts", "kiosk.example"}};
}

std::string history_request(const std::string& hosts) {
  return "GET /history.csv HTTP/1.1\r\n" + hosts + "Connection: close\r\n\r\n";
}

std::string handshake_request(const std::string& hosts) {
  return "GET /ws HTTP/1.1\r\n" + hosts +
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

TEST(AccessProcess, HostHeadersTable) {
  Station station(station_env(), kAccount);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const std::uint16_t ports[] = {station.front_end_port(), test::kStationWebSocketPort};
  for (const std::uint16_t port : ports) {
    const bool front_end = port == station.front_end_port();
    const std::string p = ":" + std::to_string(port);
    const std::string other_port = ":" + std::to_string(port == 3030 ? 3031 : 3030);
    const struct {
      std::string hosts;  // the Host header lines as sent
      bool allowed;
    } cases[] = {
        {"Host: localhost\r\n", true},
        {"Host: localhost" + p + "\r\n", true},
        {"Host: 127.0.0.1\r\n", true},
        {"Host: 127.0.0.1" + p + "\r\n", true},
        {"Host: [::1]\r\n", true},
        {"Host: [::1]" + p + "\r\n", true},
        {"Host: LOCALHOST" + p + "\r\n", true},
        {"Host: kiosk.example" + p + "\r\n", true},  // station.allowed_hosts
        {"Host: localhost" + other_port + "\r\n", false},
        {"Host: evil.example\r\n", false},
        {"Host: evil.example" + p + "\r\n", false},
        {"Host: 192.168.1.20" + p + "\r\n", false},
        {"", false},
        {"Host: 127.0.0.1" + p + "\r\nHost: 127.0.0.1" + p + "\r\n", false},
        {"Host: 127.0.0.1" + p + "\r\nHost: evil.example" + p + "\r\n", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE((front_end ? "front end, " : "WebSocket, ") + c.hosts);
      const auto answer =
          test::raw_exchange(port, front_end ? history_request(c.hosts) : handshake_request(c.hosts));
      if (c.allowed) {
        EXPECT_EQ(answer.status, front_end ? 200 : 101) << answer.head;
        if (front_end) {
          EXPECT_NE(answer.body.find("time,scan,product_code"), std::string::npos) << answer.body;
        }
      } else {
        EXPECT_EQ(answer.status, front_end ? 421 : 403) << answer.head;
        EXPECT_EQ(answer.body, front_end ? "This station answers only to its own names.\n" : "Host not allowed\n");
        EXPECT_NE(answer.head.find("Connection: close\r\n"), std::string::npos) << answer.head;
      }
    }
  }
  EXPECT_EQ(station.stop(), 0);
}

#ifndef _WIN32
// Another user's program is refused on both ports before its request is read, and the console
// names that user once (not once per connection); the station's own user is served.
TEST(AccessProcess, ConnectionsOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  Station station(station_env(), kAccount);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const std::uint16_t front = station.front_end_port();
  const std::string front_host = "Host: 127.0.0.1:" + std::to_string(front) + "\r\n";
  const std::string ws_host = "Host: 127.0.0.1:3030\r\n";
  for (int round = 0; round < 2; ++round) {
    const auto history = test::exchange_as_nobody(front, history_request(front_host));
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *history;
    EXPECT_TRUE(history->ends_with("\r\n\r\nOnly the user who runs the station may use it.\n")) << *history;
    const auto handshake = test::exchange_as_nobody(test::kStationWebSocketPort, handshake_request(ws_host));
    ASSERT_TRUE(handshake);
    EXPECT_TRUE(handshake->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *handshake;
    const auto credentials = test::exchange_as_nobody(test::kStationWebSocketPort, "create_credentials,intruder,pw");
    ASSERT_TRUE(credentials);
    EXPECT_TRUE(credentials->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *credentials;
  }
  // The station's own user is served as before.
  EXPECT_EQ(test::raw_exchange(front, history_request(front_host)).status, 200);
  EXPECT_EQ(test::raw_exchange(test::kStationWebSocketPort, handshake_request(ws_host)).status, 101);
  EXPECT_EQ(station.stop(), 0);
  const auto err = station.process().err();
  const std::string line = "Refused a connection from another user of this computer: nobody (uid 65534)\n";
  const auto first = err.find(line);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
}

// A journal and a credentials file left open to everybody (by hand, by an older station) are
// made the user's alone at start, each with one line; private ones are left as they are.
TEST(AccessProcess, StationFilesOpenToOthersAreTightenedAtStart) {
  namespace fs = std::filesystem;
  test::TempDir seed;
  const auto journal = seed.path() / "kestrion.db";
  std::ofstream(journal).close();  // an empty file is an empty database to SQLite
  fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  const auto wal = seed.path() / "kestrion.db-wal";
  std::ofstream(wal).close();
  fs::permissions(wal, fs::perms::owner_read | fs::perms::owner_write);
  const auto credentials = seed.path() / "credentials.json";
  std::ofstream(credentials) << kAccount;
  fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  auto env = station_env();
  env["APP_journal.path"] = journal.string();
  env["CREDENTIALS_FILE"] = credentials.string();
  Station station(env);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  EXPECT_EQ(station.stop(), 0);
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(journal).permissions() & fs::perms::all, owner_only);
  EXPECT_EQ(fs::status(credentials).permissions() & fs::perms::all, owner_only);
  const auto out = station.process().out();
  EXPECT_NE(out.find("Made \"" + journal.string() + "\" readable by its owner only; it was open to other users\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("credentials.json\" readable by its owner only"), std::string::npos) << out;
  EXPECT_EQ(out.find("kestrion.db-wal\" readable"), std::string::npos) << out;
}

// With station.same_user_only off, another user's program is served like any other.
TEST(AccessProcess, SameUserOnlyOffLetsOtherUsersIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  auto env = station_env();
  env["APP_station.same_user_only"] = "false";
  Station station(env, kAccount);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const auto history = test::exchange_as_nobody(
      station.front_end_port(), history_request("Host: 127.0.0.1:" + std::to_string(station.front_end_port()) + "\r\n"));
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->starts_with("HTTP/1.1 200 OK\r\n")) << *history;
  EXPECT_EQ(station.stop(), 0);
}
#else
// Wine names no socket owners: the station says so once and serves its own connections.
TEST(AccessProcess, OwnConnectionsAreServedWhereOwnersAreUnknown) {
  Station station(station_env(), kAccount);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(station.front_end_port()) + "\r\n";
  EXPECT_EQ(test::raw_exchange(station.front_end_port(), history_request(host)).status, 200);
  EXPECT_EQ(test::raw_exchange(test::kStationWebSocketPort, handshake_request("Host: 127.0.0.1:3030\r\n")).status, 101);
  EXPECT_EQ(station.stop(), 0);
  const auto out = station.process().out();
  const std::string said = "This system does not say which user a connection comes from";
  const auto first = out.find(said);
  if (first != std::string::npos) {
    EXPECT_EQ(out.find(said, first + 1), std::string::npos) << out;
  }
}
#endif

}  // namespace
}  // namespace kestrion::backend
