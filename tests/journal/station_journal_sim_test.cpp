// The station's journal end to end: the real program against the store simulator, its rows read
// back through the front end (/history.json, /history.csv), a kill in the middle of an addition,
// and journals it cannot use (a file of random bytes, a read-only folder, a file another program
// has locked), during which scanning goes on.
#include "damaged_file.hpp"
#include "load/station.hpp"
#include "support/store_sim_process.hpp"
#include "support/ws_client.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace kestrion::test::load {
namespace {

namespace json = boost::json;

constexpr const char* kAddPath = "/cart/addIndividualList";

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string text(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The station logged in to a simulator, its journal at `journal` (beside the program when empty).
struct StationWithStore {
  StoreSimProcess& sim;
  TempDir creds;
  std::optional<Station> station;
  StationWithStore(StoreSimProcess& s, const fs::path& journal = {}, std::vector<std::string> wrapper = {}) : sim(s) {
    std::ofstream(creds.path() / "credentials.json") << "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
    std::map<std::string, std::string> env{{"CREDENTIALS_FILE", (creds.path() / "credentials.json").string()},
                                           {"APP_store.base_url", sim.base_url()}};
    if (!journal.empty()) env["APP_journal.path"] = journal.string();
    station.emplace(env, std::move(wrapper));
  }
  Station& operator*() { return *station; }
  Station* operator->() { return &*station; }

  // Today's rows, newest first.
  json::array rows() {
    auto answer = get(station->front_end_port(), "/history.json");
    EXPECT_EQ(answer.status(), 200) << answer.head << answer.body;
    if (answer.status() != 200) return {};
    return json::parse(answer.body).at("entries").as_array();
  }
};

std::size_t additions_at_store(StoreSimProcess& sim) {
  return count_of(sim.get("/__sim/requests"), std::string("\"target\":\"") + kAddPath);
}

TEST(StationJournal, EachRequestLeavesItsRowWithTheReplyThePageGot) {
  StoreSimProcess sim;
  StationWithStore env(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient client(kWebSocketPort);

  client.send_text("add_item,84-1008EA,EA,2");
  const std::string added = client.read_text();
  EXPECT_EQ(added, "Successfully added item: 84-1008EA, unit: EA, qty: 2");
  sim.post("/__sim/knobs", "{\"add_to_cart_status\":500}");
  client.send_text("add_item,84-1008EA,EA,1");
  const std::string failed = client.read_text();
  EXPECT_TRUE(failed.starts_with("Failed to submit form: ")) << failed;
  sim.post("/__sim/knobs", "{\"add_to_cart_status\":0}");
  client.send_text("add_item,84-1008EA,EA,-1");
  EXPECT_EQ(client.read_text(), "Invalid quantity");
  client.send_text("get_cart");
  EXPECT_TRUE(client.read_text().starts_with("{")) << "a cart";
  // The cart read settles the addition before it: the line grew by 2.
  EXPECT_EQ(client.read_text(),
            R"(cart_check,[{"code":"84-1008EA","unit":"EA","expected":2,"seen":2,"state":"confirmed","ids":[1]}])");

  auto rows = env.rows();
  ASSERT_EQ(rows.size(), 4u) << json::serialize(rows);
  const auto& cart = rows[0].as_object();
  EXPECT_EQ(cart.at("state"), "cart");
  EXPECT_EQ(cart.at("detail"), "1 line, total 25") << "two boxes at 12.50";
  const auto& refused = rows[1].as_object();
  EXPECT_EQ(refused.at("state"), "refused");
  EXPECT_EQ(refused.at("scan"), "84-1008EA,EA,-1");
  EXPECT_EQ(refused.at("detail"), "Invalid quantity");
  const auto& fail = rows[2].as_object();
  EXPECT_EQ(fail.at("state"), "failed");
  EXPECT_EQ(text(fail.at("detail")), failed);
  EXPECT_EQ(fail.at("store_status"), 500);
  const auto& ok = rows[3].as_object();
  EXPECT_EQ(ok.at("state"), "confirmed");
  EXPECT_EQ(ok.at("scan"), "84-1008EA,EA,2");
  EXPECT_EQ(ok.at("product_code"), "84-1008EA");
  EXPECT_EQ(ok.at("unit"), "EA");
  EXPECT_EQ(ok.at("quantity"), 2);
  EXPECT_EQ(text(ok.at("detail")), added + "; In the cart: expected 2, the cart holds 2");
  EXPECT_EQ(ok.at("store_status"), 200);
  EXPECT_TRUE(ok.at("duration_ms").is_int64());
  EXPECT_LT(ok.at("id").as_int64(), fail.at("id").as_int64());
  EXPECT_EQ(env->stop(), 0);
}

// A product code or unit that holds a control character, or is too long, is no product: refused
// with its reason, journaled as refused, and the store never hears of it.
TEST(StationJournal, ControlCharactersInALineAreRefusedAndJournaled) {
  StoreSimProcess sim;
  StationWithStore env(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient client(kWebSocketPort);
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {"add_item,84-1008EA\r\nX-Injected: 1,EA,1", "Invalid product code: it holds a control character"},
      {std::string("add_item,84-1008EA,E\0A,1", 24), "Invalid unit: it holds a control character"},
      {"add_item," + std::string(65, '8') + ",EA,1", "Invalid product code: it is longer than 64 characters"},
      {"link_barcode,09520123456788,84-1008EA\x1d" "10,EA,1", "Invalid product code: it holds a control character"},
  };
  for (const auto& c : cases) {
    client.send_text(c.request);
    EXPECT_EQ(client.read_text(), c.reply);
  }
  auto rows = env.rows();
  ASSERT_EQ(rows.size(), std::size(cases)) << json::serialize(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[rows.size() - 1 - i].as_object();
    EXPECT_EQ(row.at("state"), "refused") << json::serialize(row);
    EXPECT_EQ(text(row.at("detail")), cases[i].reply);
  }
  EXPECT_EQ(additions_at_store(sim), 0u);
  EXPECT_EQ(env->stop(), 0);
}

// A quantity of 0 would reach the store as a line of nothing and come back as added: the station
// refuses it, journals the refusal, and the store never sees a post.
TEST(StationJournal, AQuantityOfZeroIsRefusedAndJournaledWithoutReachingTheStore) {
  StoreSimProcess sim;
  StationWithStore env(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient client(kWebSocketPort);
  const std::pair<std::string, std::string> refusals[] = {
      {"add_item,84-1008EA,EA,0", "Invalid quantity"},
      {"add_item,84-1008EA,EA,000", "Invalid quantity"},
      {"scan,84-1008EA,EA,0", "Refused scan: the quantity is 0"},
      {"scan, 84-1008EA , EA , 00x", "Refused scan: the quantity is 0"},
  };
  for (const auto& [request, reply] : refusals) {
    client.send_text(request);
    EXPECT_EQ(client.read_text(), reply) << request;
  }
  EXPECT_EQ(additions_at_store(sim), 0u);
  // A good scan afterwards bounds what went before it.
  client.send_text("scan,84-1008EA,EA,1");
  EXPECT_EQ(client.read_text(), "Successfully added item: 84-1008EA, unit: EA, qty: 1");
  EXPECT_EQ(additions_at_store(sim), 1u);
  const auto lines = json::parse(sim.get("/__sim/cart?user=demo")).at("lines").as_array();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("qty"), 1);

  auto rows = env.rows();
  ASSERT_EQ(rows.size(), 5u) << json::serialize(rows);
  EXPECT_EQ(rows[0].at("state"), "added");
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    const auto& row = rows[std::size(refusals) - i].as_object();
    const auto& [request, reply] = refusals[i];
    EXPECT_EQ(row.at("state"), "refused") << request;
    EXPECT_EQ(row.at("scan"), request.substr(request.find(',') + 1).c_str()) << request;
    EXPECT_EQ(text(row.at("detail")), reply) << request;
  }
  EXPECT_EQ(env->stop(), 0);
}

// The store still holds the request when the station comes back: the first cart read does not
// show the line, and the row says so; nothing is sent again.
TEST(StationJournal, KilledWhileTheStoreHoldsAnAdditionTheRowIsSettledByTheFirstCartReadAndNothingIsSentAgain) {
  StoreSimProcess sim;
  TempDir keep;
  const fs::path file = keep.path() / "kestrion.db";
  sim.post("/__sim/knobs", std::string("{\"delay_ms\":60000,\"delay_path\":\"") + kAddPath + "\"}");
  {
    StationWithStore env(sim, file);
    ASSERT_TRUE(env->wait_listening()) << env->process().err();
    WsClient client(kWebSocketPort);
    client.send_text("add_item,84-1008EA,EA,3");
    const auto deadline = std::chrono::steady_clock::now() + kStationLimit;
    while (additions_at_store(sim) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(additions_at_store(sim), 1u);
    auto rows = env.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("state"), "sending");
    env->process().signal(SIGKILL);
    env->process().wait(kStationLimit);
  }
  sim.post("/__sim/knobs", "{\"delay_ms\":0}");
  StationWithStore again(sim, file);
  ASSERT_TRUE(again->wait_listening()) << again->process().err();
  auto rows = again.rows();
  const auto deadline = std::chrono::steady_clock::now() + kStationLimit;
  while (rows.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rows = again.rows();
  }
  // The addition, and the cart read that settled it (its lines are kept for the next start).
  ASSERT_EQ(rows.size(), 2u) << json::serialize(rows);
  EXPECT_EQ(rows[0].at("kind"), "cart");
  EXPECT_EQ(rows[1].at("state"), "not in cart");
  EXPECT_EQ(rows[1].at("quantity"), 3);
  EXPECT_EQ(additions_at_store(sim), 1u);
  EXPECT_EQ(again->stop(), 0);
}

TEST(StationJournal, CsvExportRoundTripsThroughPythonsCsvModule) {
  StoreSimProcess sim;
  StationWithStore env(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient client(kWebSocketPort);
  // A scan holding a comma, a quote and letters outside ASCII; refused for its quantity.
  const std::string odd = "Gänse\"füße,ÉA,x";
  client.send_text("add_item," + odd);
  EXPECT_EQ(client.read_text(), "Invalid quantity");
  client.send_text("add_item,84-1008EA,EA,2");
  client.read_text();

  const std::string today = json::parse(get(env->front_end_port(), "/history.json").body).at("day").as_string().c_str();
  const Answer csv = get(env->front_end_port(), "/history.csv");
  ASSERT_EQ(csv.status(), 200) << csv.head;
  EXPECT_NE(csv.head.find("Content-Type: text/csv; charset=utf-8\r\n"), std::string::npos) << csv.head;
  EXPECT_NE(csv.head.find("Content-Disposition: attachment; filename=\"kestrion-history-" + today + "-" + today +
                          ".csv\"\r\n"),
            std::string::npos)
      << csv.head;
  ASSERT_TRUE(csv.body.starts_with("\xEF\xBB\xBFtime,scan,product_code,unit,quantity,state,detail,store_status,"
                                   "duration_ms,lot,expiry,serial\r\n"));
  EXPECT_EQ(count_of(csv.body, "\n"), count_of(csv.body, "\r\n")) << "CRLF line ends only";

  TempDir work;
  std::ofstream(work.path() / "export.csv", std::ios::binary) << csv.body;
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
      "    print(json.dumps(list(csv.reader(f))))\n";
  std::ofstream(work.path() / "read.py") << script;
  ChildProcess::Options o;
  o.program = "/usr/bin/python3";
  o.args = {(work.path() / "read.py").string(), (work.path() / "export.csv").string()};
  o.output_dir = work.path() / "out";
  ChildProcess python(o);
  ASSERT_EQ(python.wait(kStationLimit), 0) << python.err();
  auto table = json::parse(python.out()).as_array();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].as_array().size(), 12u);
  const auto& first = table[1].as_array();
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(text(first[0]).substr(0, 10), today);
  EXPECT_EQ(text(first[1]), odd);
  EXPECT_EQ(first[5], "refused");
  EXPECT_EQ(first[6], "Invalid quantity");
  const auto& second = table[2].as_array();
  EXPECT_EQ(second[1], "84-1008EA,EA,2");
  EXPECT_EQ(second[4], "2");
  EXPECT_EQ(second[5], "added");
  EXPECT_EQ(second[7], "200");

  // Both ends of the range count; the day after has nothing yet.
  const Answer range = get(env->front_end_port(), "/history.csv?from=2000-01-01&to=" + today);
  EXPECT_EQ(range.body, csv.body);
  const Answer later = get(env->front_end_port(), "/history.csv?from=2999-01-01&to=2999-01-02");
  EXPECT_EQ(later.status(), 200);
  EXPECT_EQ(count_of(later.body, "\r\n"), 1u) << "the header row alone";
  struct Bad {
    const char* query;
    const char* reason;
  };
  for (auto bad : {Bad{"?from=2026-13-01", "Bad date for \"from\": expected YYYY-MM-DD, found \"2026-13-01\"\n"},
                   Bad{"?to=yesterday", "Bad date for \"to\": expected YYYY-MM-DD, found \"yesterday\"\n"},
                   Bad{"?from=2026-12-02&to=2026-12-01",
                       "Bad date range: \"to\" (2026-12-01) is before \"from\" (2026-12-02)\n"}}) {
    const Answer answer = get(env->front_end_port(), std::string("/history.csv") + bad.query);
    EXPECT_EQ(answer.status(), 400) << bad.query;
    EXPECT_EQ(answer.body, bad.reason);
  }
  EXPECT_EQ(get(env->front_end_port(), "/history.json?day=2026-02-30").status(), 400);
  EXPECT_EQ(env->stop(), 0);
}

// A journal that cannot be used: the page hears why on connecting, additions still reach the
// store, the console says it once, and the file is left as it was.
TEST(StationJournal, ScanningGoesOnWhileTheJournalIsUnavailable) {
  struct Case {
    const char* name;
    const char* message_part;
  };
  for (auto c : {Case{"random bytes", "is not a readable database"},
                 Case{"a page overwritten", "is not a readable database (database disk image is malformed"},
                 Case{"read-only folder", "cannot create"},
                 Case{"locked", "is locked by another program"}}) {
    SCOPED_TRACE(c.name);
    StoreSimProcess sim;
    TempDir dir;
    fs::path file;
    std::vector<std::string> wrapper;
    std::unique_ptr<ChildProcess> locker;
    const std::string name = c.name;
    if (name == "random bytes") {
      file = dir.path() / "kestrion.db";
      std::mt19937 random(11);
      std::string bytes(4096, '\0');
      for (auto& b : bytes) b = static_cast<char>(random());
      std::ofstream(file, std::ios::binary) << bytes;
    } else if (name == "a page overwritten") {
      file = dir.path() / "kestrion.db";
      make_damaged_journal(file);
    } else if (name == "locked") {
      file = dir.path() / "kestrion.db";
      std::ofstream(dir.path() / "lock.py") << "import sqlite3, sys, time\n"
                                               "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                               "c.execute('BEGIN EXCLUSIVE')\n"
                                               "c.execute('CREATE TABLE held (x)')\n"
                                               "print('locked', flush=True)\n"
                                               "time.sleep(600)\n";
      ChildProcess::Options o;
      o.program = "/usr/bin/python3";
      o.args = {(dir.path() / "lock.py").string(), file.string()};
      o.output_dir = dir.path() / "locker";
      locker = std::make_unique<ChildProcess>(o);
      ASSERT_TRUE(locker->wait_for_output("locked")) << locker->err();
    } else {
      // The program's own folder, where kestrion.db would go, mounted read-only for it alone
      // (the tests run as root, whom permissions do not stop). Python rather than a shell: dash
      // drops the settings' variables, whose names hold dots.
      wrapper = {"/usr/bin/unshare", "-m", "/usr/bin/python3", "-c",
                 "import os, subprocess, sys\n"
                 "d = os.path.dirname(sys.argv[1])\n"
                 "subprocess.run(['mount', '--bind', d, d], check=True)\n"
                 "subprocess.run(['mount', '-o', 'remount,bind,ro', d], check=True)\n"
                 "os.execv(sys.argv[1], sys.argv[1:])\n"};
    }
    const std::string before = file.empty() ? "" : read_bytes(file);
    StationWithStore env(sim, file, wrapper);
    ASSERT_TRUE(env->wait_listening()) << env->process().err();
    // The journal opens on its own thread: the first connection may come before it has tried.
    ASSERT_TRUE(env->process().wait_for(true, "Scan journal unavailable: ", 1, kStationLimit)) << env->process().err();
    WsClient client(kWebSocketPort);
    const std::string state = client.read_text();
    EXPECT_TRUE(state.starts_with("journal,{\"available\":false,\"message\":\"Scan journal unavailable: ")) << state;
    EXPECT_NE(state.find(c.message_part), std::string::npos) << state;
    for (int i = 1; i <= 3; ++i) {
      client.send_text("add_item,84-1008EA,EA," + std::to_string(i));
      EXPECT_EQ(client.read_text(), "Successfully added item: 84-1008EA, unit: EA, qty: " + std::to_string(i));
    }
    EXPECT_EQ(additions_at_store(sim), 3u);
    EXPECT_EQ(get(env->front_end_port(), "/history.json").status(), 503);
    EXPECT_EQ(env->stop(), 0);
    EXPECT_EQ(count_of(env->process().err(), "Scan journal unavailable: "), 1u) << env->process().err();
    if (!file.empty()) {
      EXPECT_EQ(read_bytes(file), before);
    } else {
      EXPECT_FALSE(fs::exists(env->dir() / "kestrion.db"));
    }
  }
}

// The disk under the journal fills up while the station runs: one line when the journal stops
// taking rows, the banner and the history's 503 for as long as the disk stays full (the writer
// reopens the file every 2 s, which works on a full disk), one line when rows go in again. The
// journal lives on a small tmpfs the station alone sees (its own mount namespace); the test
// reaches it through /proc/<pid>/root.
TEST(StationJournal, AFullDiskIsOneOutageUntilRowsGoInAgain) {
  StoreSimProcess sim;
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  const std::vector<std::string> wrapper = {
      "/usr/bin/unshare", "-m", "/usr/bin/python3", "-c",
      "import os, subprocess, sys\n"
      "subprocess.run(['mount', '--make-rprivate', '/'], check=True)\n"
      "subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=2m,mode=0700', 'tmpfs', '" + dir.path().string() +
          "'], check=True)\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n"};
  StationWithStore env(sim, file, wrapper);
  if (!env->wait_listening()) {
    if (env->process().err().find("CalledProcessError") != std::string::npos) {
      GTEST_SKIP() << "no tmpfs of the station's own here: " << env->process().err();
    }
    FAIL() << env->process().err();
  }
  const fs::path seen = fs::path("/proc/" + std::to_string(env->process().pid()) + "/root") / dir.path().relative_path();
  WsClient client(kWebSocketPort);
  // Replies, skipping the journal's state, which follows a reply whenever it changed.
  auto reply_to = [&](const std::string& request) {
    client.send_text(request);
    std::string reply = client.read_text();
    while (reply.starts_with("journal,")) reply = client.read_text();
    return reply;
  };
  EXPECT_EQ(reply_to("add_item,84-1008EA,EA,1"), "Successfully added item: 84-1008EA, unit: EA, qty: 1");
  ASSERT_EQ(get(env->front_end_port(), "/history.json").status(), 200);

  {
    std::ofstream filler(seen / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  // Additions go on; one of them finds the disk full.
  const auto deadline = std::chrono::steady_clock::now() + kStationLimit;
  while (count_of(env->process().err(), "Scan journal unavailable: ") == 0 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(reply_to("add_item,84-1008EA,EA,2"), "Successfully added item: 84-1008EA, unit: EA, qty: 2");
  }
  ASSERT_EQ(count_of(env->process().err(), "Scan journal unavailable: "), 1u) << env->process().err();
  EXPECT_NE(env->process().err().find("the disk is full"), std::string::npos) << env->process().err();
  // Over a few of the writer's retries: a page that connects is told, the history is refused.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    WsClient page(kWebSocketPort);
    EXPECT_TRUE(page.read_text().starts_with("journal,{\"available\":false,")) << "the banner while the disk is full";
    EXPECT_EQ(get(env->front_end_port(), "/history.json").status(), 503);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(count_of(env->process().err(), "Scan journal unavailable: "), 1u) << env->process().err();
  EXPECT_EQ(count_of(env->process().out(), "Scan journal available again"), 0u);

  fs::remove(seen / "filler");
  ASSERT_TRUE(env->wait_for_out("Scan journal available again")) << env->process().err();
  EXPECT_EQ(get(env->front_end_port(), "/history.json").status(), 200);
  EXPECT_EQ(reply_to("add_item,84-1008EA,EA,3"), "Successfully added item: 84-1008EA, unit: EA, qty: 3");
  auto rows = env.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].at("quantity"), 3) << "the newest row is in";
  EXPECT_EQ(env->stop(), 0);
  EXPECT_EQ(count_of(env->process().err(), "Scan journal unavailable: "), 1u) << env->process().err();
  EXPECT_EQ(count_of(env->process().out(), "Scan journal available again"), 1u) << env->process().out();
}

}  // namespace
}  // namespace kestrion::test::load
