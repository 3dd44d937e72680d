// Kills at random points while three pages stream additions, some while the store holds a post:
// after every restart nothing stays `sending`, every addition the page was told was added is
// `added` or `confirmed`, every unchecked row is settled by the first cart read, and the store
// never receives a post twice.
#include "journal/entries.hpp"
#include "journal/sqlite.hpp"
#include "station.hpp"
#include "support/store_sim_process.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <random>
#include <set>

namespace kestrion::test::load {
namespace {

namespace json = boost::json;

constexpr const char* kKilledAddPath = "/cart/addIndividualList";
constexpr int kKills = 40;
constexpr int kPages = 3;

std::vector<journal::Entry> journal_rows(const fs::path& file) {
  journal::sql::Connection db(file, journal::sql::Access::read_only, 5000);
  return journal::read_entries(db, 0, std::numeric_limits<std::int64_t>::max(), journal::Order::oldest_first);
}

// Waits until no row is `sending` or `unchecked` any more (a restart's first cart read settles
// them); whether that came.
bool all_settled(const fs::path& file) {
  auto pending = [&] {
    for (const auto& row : journal_rows(file))
      if (row.state == journal::state::sending || row.state == journal::state::unchecked) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + kStationLimit;
  while (pending() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !pending();
}

// The product code of every post the store received, in order.
std::vector<std::string> posted_codes(StoreSimProcess& sim) {
  std::vector<std::string> codes;
  const json::value log = json::parse(sim.get("/__sim/requests"));
  for (const auto& r : log.as_array()) {
    if (r.at("method") != "POST" || r.at("target") != kKilledAddPath) continue;
    const std::string body(r.at("body").as_string());
    const auto at = body.find("productCode=");
    if (at == std::string::npos) continue;
    codes.push_back(body.substr(at + 12, body.find('&', at) - at - 12));
  }
  return codes;
}

TEST(Kills, EveryAdditionIsToldTruthfullyAndSentAtMostOnceThroughFortyKills) {
  // Each addition a code of its own, outside the simulator's catalogue.
  StoreSimProcess sim{{.extra_args = {"--unknown-codes", "add"}}};
  // The store takes up to a quarter second per post: many kills land while it holds one.
  sim.post("/__sim/knobs", std::string(R"({"delay_jitter_ms":250,"delay_path":")") + kKilledAddPath + R"("})");
  TempDir keep;
  const fs::path file = keep.path() / "kestrion.db";
  std::ofstream(keep.path() / "credentials.json") << "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
  const std::map<std::string, std::string> env{{"CREDENTIALS_FILE", (keep.path() / "credentials.json").string()},
                                               {"APP_store.base_url", sim.base_url()},
                                               {"APP_journal.path", file.string()}};
  std::mt19937 random(20261218);
  std::mutex told_mutex;
  std::set<std::string> told_added;  // codes whose addition the page was told was added
  int kills = 0;
  for (int round = 0; round < kKills; ++round) {
    Station station(env);
    ASSERT_TRUE(station.wait_listening()) << station.process().err();
    // What the last kill left is settled by the first cart read, before any new scan.
    if (round > 0) ASSERT_TRUE(all_settled(file)) << "round " << round;
    std::atomic<bool> stop{false};
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p) {
      pages.emplace_back([&, p] {
        try {
          WsClient page(kWebSocketPort);
          for (int i = 0; !stop; ++i) {
            const std::string code = "K" + std::to_string(round) + "-" + std::to_string(p) + "-" + std::to_string(i);
            page.send_text("add_item," + code + ",EA,1");
            std::string reply = page.read_text();
            while (reply.starts_with("cart_check,") || reply.starts_with("status,")) reply = page.read_text();
            if (reply.starts_with("Successfully added item: ")) {
              std::lock_guard lock(told_mutex);
              told_added.insert(code);
            }
          }
        } catch (const std::exception&) {
          // The station was killed under the page.
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 700)(random)));
    station.process().signal(SIGKILL);
    station.process().wait(kStationLimit);
    ++kills;
    stop = true;
    for (auto& page : pages) page.join();
  }
  // One more start settles what the last kill left.
  {
    Station station(env);
    ASSERT_TRUE(station.wait_listening()) << station.process().err();
    all_settled(file);  // the rows are checked one by one below
    EXPECT_EQ(station.stop(), 0);
  }

  std::map<std::string, std::string> state_of;
  std::size_t additions = 0;
  for (const auto& row : journal_rows(file)) {
    if (row.kind != journal::kind::addition) continue;
    ++additions;
    state_of[row.product_code.value_or("")] = row.state;
    EXPECT_NE(row.state, journal::state::sending) << row.scan;
    EXPECT_NE(row.state, journal::state::unchecked) << row.scan;
  }
  for (const auto& code : told_added) {
    const auto& state = state_of[code];
    EXPECT_TRUE(state == journal::state::added || state == journal::state::confirmed) << code << ": " << state;
  }
  const auto posted = posted_codes(sim);
  const std::set<std::string> once(posted.begin(), posted.end());
  EXPECT_EQ(once.size(), posted.size()) << "a post reached the store twice";
  EXPECT_GE(kills, kKills);
  std::printf("[figures] %d kills survived: %zu additions journaled, %zu told added, %zu posts at the store\n", kills,
              additions, told_added.size(), posted.size());
}

}  // namespace
}  // namespace kestrion::test::load
