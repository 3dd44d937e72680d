// Many clients, idle clients and slow clients against the real program, all on 127.0.0.1 and
// bounded in count. Every reply is checked; the figures (time, descriptors, resident memory) are
// printed for the record, not compared with a clock.
#include "journal/entries.hpp"
#include "journal/sqlite.hpp"
#include "station.hpp"
#include "support/store_sim_process.hpp"
#include "support/ws_client.hpp"

#include <boost/asio/read_until.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrion::test::load {
namespace {

// The station logged in to a fresh simulator with the shared backend session. Each connection
// adds its own code ("P7"), which no catalogue sells: the simulator adds it anyway.
struct StationWithStore {
  StoreSimProcess sim{{.extra_args = {"--unknown-codes", "add"}}};
  TempDir creds;
  std::optional<Station> station;
  StationWithStore() {
    std::ofstream(creds.path() / "credentials.json") << "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
    station.emplace(std::map<std::string, std::string>{{"CREDENTIALS_FILE", (creds.path() / "credentials.json").string()},
                                                       {"APP_store.base_url", sim.base_url()}});
  }
};

// One request of the mix and the reply it must get (get_cart: any cart JSON).
struct Exchange {
  std::string request;
  std::string reply;  // empty: a cart as JSON
};

Exchange mixed_request(int connection, int index) {
  const std::string code = "P" + std::to_string(connection);
  const std::string n = std::to_string(index);
  switch (index % 5) {
    case 0: return {"unknown," + n, "Unknown message type"};
    case 1: return {"add_item," + code + ",EA," + n, "Successfully added item: " + code + ", unit: EA, qty: " + n};
    case 2: return {"get_cart", ""};
    case 3: return {"add_item," + code + ",EA,-" + n, "Invalid quantity"};
    default: return {"add_item," + code + ",EA", "Invalid add_item message format"};
  }
}

TEST(Load, HundredConnectionsEachSendFiveHundredMixedRequests) {
  constexpr int kConnections = 100;
  // Sanitizer builds run the same mix with fewer requests per connection (their station is many
  // times slower); the ordinary suite always runs all 500.
  const char* requests_setting = std::getenv("KESTRION_LOAD_REQUESTS");
  const int kRequests = requests_setting ? std::max(10, std::atoi(requests_setting)) : 500;
  constexpr int kInFlight = 10;  // requests sent ahead of their replies on each connection
  raise_descriptor_limit(4096);
  StationWithStore env;
  Station& station = *env.station;
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  // The store client keeps idle connections to the store in its pool of transfer handles; a
  // first round fills that pool, so that the baseline holds them.
  {
    std::vector<std::thread> warm_up;
    for (int c = 0; c < 16; ++c) {
      warm_up.emplace_back([c] {
        WsClient client(kWebSocketPort);
        for (int i = 1; i <= 3; ++i) {
          client.send_text(mixed_request(c, i).request);
          client.read_text();
        }
      });
    }
    for (auto& t : warm_up) t.join();
  }
  const std::size_t fds_before = station.settled();
  const std::size_t rss_before = station.resident_kib();

  std::atomic<int> wrong{0}, replies{0};
  std::mutex first_wrong_mutex;
  std::string first_wrong;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      try {
        WsClient client(kWebSocketPort);
        int sent = 0;
        for (int received = 0; received < kRequests; ++received) {
          while (sent < kRequests && sent < received + kInFlight) client.send_text(mixed_request(c, sent++).request);
          const Exchange expected = mixed_request(c, received);
          std::string reply = client.read_text();
          // What a cart read showed of the additions is told to every page between replies.
          while (reply.starts_with("cart_check,")) reply = client.read_text();
          const bool ok = expected.reply.empty()
                              ? reply.starts_with("{\"") && reply.ends_with("}") && reply.find("\"P") != std::string::npos
                              : reply == expected.reply;
          ++replies;
          if (!ok && wrong++ == 0) {
            std::lock_guard lock(first_wrong_mutex);
            first_wrong = expected.request + " -> " + reply.substr(0, 200);
          }
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(first_wrong_mutex);
        if (wrong++ == 0) first_wrong = std::string("connection ") + std::to_string(c) + ": " + e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  const double took = seconds_since(start);

  EXPECT_EQ(wrong.load(), 0) << first_wrong;
  EXPECT_EQ(replies.load(), kConnections * kRequests);
  // Every WebSocket connection's descriptor is given back. The store client keeps idle
  // connections to the store in its transfer handles, and under this heavier load it may hold a
  // few more than after the warm-up (20 more were seen): far fewer than one per connection.
  constexpr std::size_t kStorePoolSlack = kConnections / 2;
  const std::size_t fds_after = station.settle_descriptors(fds_before + kStorePoolSlack);
  EXPECT_LE(fds_after, fds_before + kStorePoolSlack);
  const std::size_t rss_after = station.resident_kib();
  std::printf("[figures] %d connections x %d requests: %.1f s, %.0f replies/s; descriptors %zu -> %zu; "
              "resident %zu -> %zu KiB\n",
              kConnections, kRequests, took, kConnections * kRequests / took, fds_before, fds_after, rss_before,
              rss_after);
  EXPECT_EQ(station.stop(), 0);

  // The journal holds every addition once, in each connection's order, none left `sending`, and
  // every refusal; it never became unavailable.
  EXPECT_EQ(station.process().err().find("Scan journal unavailable"), std::string::npos);
  journal::sql::Connection db(station.dir() / "kestrion.db", journal::sql::Access::read_only, 1000);
  const auto rows =
      journal::read_entries(db, 0, std::numeric_limits<std::int64_t>::max(), journal::Order::oldest_first);
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> additions;  // code -> (qty, id)
  std::size_t refused = 0, sending = 0;
  for (const auto& row : rows) {
    if (row.state == "sending") ++sending;
    if (row.kind == "refused") ++refused;
    if (row.kind == "addition" && row.product_code) additions[*row.product_code].emplace_back(*row.quantity, row.id);
  }
  EXPECT_EQ(sending, 0u);
  std::size_t added = 0;
  for (int c = 0; c < kConnections; ++c) {
    auto& list = additions["P" + std::to_string(c)];
    std::sort(list.begin(), list.end());
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i].second <= list[i - 1].second) ADD_FAILURE() << "connection " << c << ": ids out of order";
    }
    added += list.size();
  }
  // The warm-up's additions (P0..P15, quantity 1) come on top of the round's.
  const int per_connection = (kRequests + 3) / 5;
  EXPECT_EQ(added, static_cast<std::size_t>(kConnections * per_connection + 16));
  EXPECT_EQ(refused, static_cast<std::size_t>(16 + kConnections * ((kRequests + 1) / 5 + kRequests / 5)));
}

TEST(Load, ThousandIdleConnectionsOnEachPortLeaveTheStationResponsive) {
  constexpr int kIdle = 1000;
  raise_descriptor_limit(8192);
  // One malloc arena: with one per worker thread, the second round's connections may land on a
  // thread whose arena has not grown yet, and the resident size then grows by what that arena
  // takes, although nothing is kept (seen in CI: 5.7 MB more after a round that kept nothing).
  Station station(std::map<std::string, std::string>{{"MALLOC_ARENA_MAX", "1"}});
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const std::size_t fds_before = station.settled();
  const std::string fds_list_before = station.descriptor_list();
  const std::size_t rss_before = station.resident_kib();
  // Two rounds: the allocator keeps what the first round freed for later use, so the second
  // round shows whether anything is kept per connection.
  std::size_t rss_after_round[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    double ws_reply = 0, http_reply = 0;
    std::size_t fds_busy = 0, rss_busy = 0;
    {
      asio::io_context io;
      std::vector<std::unique_ptr<WsClient>> ws_idle;
      std::vector<tcp::socket> http_idle;
      for (int i = 0; i < kIdle; ++i) ws_idle.push_back(std::make_unique<WsClient>(kWebSocketPort));
      // Front-end connections that asked once and then keep the connection open.
      const std::string ask = "GET /healthcheck HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      for (int i = 0; i < kIdle; ++i) {
        tcp::socket& s = http_idle.emplace_back(io);
        s.connect({asio::ip::make_address("127.0.0.1"), station.front_end_port()});
        asio::write(s, asio::buffer(ask));
        std::string answer;
        boost::system::error_code ec;
        asio::read_until(s, asio::dynamic_buffer(answer), "\r\n\r\n", ec);
        ASSERT_FALSE(ec) << "front-end connection " << i << ": " << ec.message();
      }
      fds_busy = station.descriptors();
      rss_busy = station.resident_kib();

      auto start = std::chrono::steady_clock::now();
      WsClient fresh(kWebSocketPort);
      fresh.send_text("add_item,A1,EA");
      EXPECT_EQ(fresh.read_text(), "Invalid add_item message format");
      ws_reply = seconds_since(start);
      start = std::chrono::steady_clock::now();
      const std::string answer = http_get(station.front_end_port(), "/healthcheck");
      http_reply = seconds_since(start);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
      // The idle WebSocket connections are still served.
      ws_idle.front()->send_text("x");
      EXPECT_EQ(ws_idle.front()->read_text(), "Unknown message type");
      ws_idle.back()->send_text("x");
      EXPECT_EQ(ws_idle.back()->read_text(), "Unknown message type");
    }
    const std::size_t fds_after = station.settle_descriptors(fds_before);
    EXPECT_EQ(fds_after, fds_before) << "before:\n" << fds_list_before << "now:\n" << station.descriptor_list();
    rss_after_round[round] = station.resident_kib();
    std::printf("[figures] round %d, %d idle connections on each port: fresh WebSocket reply %.3f s, fresh HTTP "
                "answer %.3f s; descriptors %zu -> %zu -> %zu; resident %zu -> %zu -> %zu KiB\n",
                round + 1, kIdle, ws_reply, http_reply, fds_before, fds_busy, fds_after, rss_before, rss_busy,
                rss_after_round[round]);
  }
  // Nothing is kept per connection: the second round reuses what the first one freed.
  EXPECT_LE(rss_after_round[1], rss_after_round[0] + 4096) << "KiB";
  EXPECT_EQ(station.stop(), 0);
}

// Clients that send their request a byte at a time and never finish it are dropped when the
// handshake (port 3030) or request (front end) time runs out; the station serves others meanwhile.
TEST(Load, SlowClientsAreDroppedAtTheHandshakeLimits) {
  constexpr int kSlow = 50;
  Station station;
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const std::size_t fds_before = station.settled();

  asio::io_context io;
  struct Slow {
    tcp::socket socket;
    std::string request;
    std::size_t sent = 0;
    bool dropped = false;
    double dropped_after = 0;
  };
  std::vector<Slow> slow;
  const std::string ws_request =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:3030\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nX-Padding: ";
  const std::string http_request = "GET /healthcheck HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
  for (int i = 0; i < 2 * kSlow; ++i) {
    const bool ws = i < kSlow;
    Slow& s = slow.emplace_back(Slow{tcp::socket(io), ws ? ws_request : http_request});
    s.socket.connect({asio::ip::make_address("127.0.0.1"), ws ? kWebSocketPort : station.front_end_port()});
    s.socket.non_blocking(true);
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t open = slow.size();
  while (open > 0 && seconds_since(start) < 150) {
    for (Slow& s : slow) {
      if (s.dropped) continue;
      boost::system::error_code ec;
      const char byte = s.sent < s.request.size() ? s.request[s.sent] : 'a';
      s.socket.write_some(asio::buffer(&byte, 1), ec);
      ++s.sent;
      char sink[256];
      s.socket.read_some(asio::buffer(sink), ec);
      if (ec && ec != asio::error::would_block) {
        s.dropped = true;
        s.dropped_after = seconds_since(start);
        --open;
      }
    }
    // Meanwhile an ordinary client is served at once.
    WsClient fresh(kWebSocketPort);
    fresh.send_text("x");
    ASSERT_EQ(fresh.read_text(), "Unknown message type");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  double ws_last = 0, http_last = 0;
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(slow[i].dropped) << "slow client " << i << " is still connected";
    (i < kSlow ? ws_last : http_last) = std::max(i < kSlow ? ws_last : http_last, slow[i].dropped_after);
  }
  slow.clear();
  const std::size_t fds_after = station.settle_descriptors(fds_before);
  EXPECT_EQ(fds_after, fds_before);
  std::printf("[figures] %d slow clients on each port: the last dropped after %.0f s (port 3030) and %.0f s "
              "(front end); descriptors %zu -> %zu\n",
              kSlow, ws_last, http_last, fds_before, fds_after);
  EXPECT_EQ(station.stop(), 0);
}

}  // namespace
}  // namespace kestrion::test::load
