// Manufacturers' barcodes end to end: the real station against the store simulator, scans sent
// as the page sends them ("scan,..."), links made, changed, removed, exported and imported, kept
// in the station's database across a restart, and the barcode's data on the journal's rows.
#include "load/station.hpp"
#include "support/store_sim_process.hpp"
#include "support/ws_client.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace kestrion::test::load {
namespace {

namespace json = boost::json;

// A GS1 DataMatrix as a wedge scanner types it: symbology identifier, GTIN, expiry, lot, GS, serial.
const std::string kBox = "]d2010952012345678817281231" "10LOT7\x1d" "21SN1";
const std::string kExpiredBox = "]d2010952012345678817250630" "10OLD1";
const std::string kHibc = "+A99912345670/$$3281231LOT9Q";

struct StationForBarcodes {
  TempDir dir;
  std::optional<Station> station;
  StationForBarcodes(StoreSimProcess& sim, std::map<std::string, std::string> more = {}) {
    std::ofstream(dir.path() / "credentials.json") << "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
    start(sim, std::move(more));
  }
  void start(StoreSimProcess& sim, std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> env{{"CREDENTIALS_FILE", (dir.path() / "credentials.json").string()},
                                           {"APP_store.base_url", sim.base_url()},
                                           {"APP_journal.path", (dir.path() / "kestrion.db").string()}};
    env.merge(more);
    station.reset();
    station.emplace(env);
  }
  Station* operator->() { return &*station; }
};

// The JSON after `prefix` in a message; null (with a failure that shows the message) otherwise.
json::value after(const std::string& text, const std::string& prefix) {
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  if (!text.starts_with(prefix)) return nullptr;
  boost::system::error_code ec;
  json::value v = json::parse(text.substr(prefix.size()), ec);
  EXPECT_FALSE(ec) << text;
  return v;
}

TEST(StationBarcodes, UnknownBarcodeIsLinkedOnceThenAddsItsLineWithItsData) {
  StoreSimProcess sim;
  StationForBarcodes env(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient client(kWebSocketPort);

  // A product line goes the way of add_item.
  client.send_text("scan, 84-1008EA , EA ,2x");
  EXPECT_EQ(client.read_text(), "Successfully added item: 84-1008EA, unit: EA, qty: 2");
  client.send_text("scan,84-1008EA,EA,99999999999");
  EXPECT_EQ(client.read_text(), "Invalid quantity");
  client.send_text("scan,NOCOMMA");
  EXPECT_EQ(client.read_text(), "Refused scan: no comma: a scan is code,unit or code,unit,quantity");
  client.send_text("scan,]d2010952012345678917281231");
  EXPECT_TRUE(client.read_text().starts_with("Unreadable barcode: ")) << "a wrong check digit";

  client.send_text("scan," + kBox);
  const auto unknown = after(client.read_text(), "Unknown barcode: ").as_object();
  EXPECT_EQ(unknown.at("key"), "09520123456788");
  EXPECT_EQ(unknown.at("scheme"), "gs1");
  EXPECT_EQ(unknown.at("lot"), "LOT7");
  EXPECT_EQ(unknown.at("serial"), "SN1");
  EXPECT_EQ(unknown.at("expiry"), "2028-12-31");

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"link_barcode,09520123456789,84-1008EA,EA,1", "Cannot link barcode 09520123456789: the GTIN's check digit is wrong"},
      {"link_barcode,09520123456788,,EA,1", "Cannot link barcode 09520123456788: empty product code"},
      {"link_barcode,09520123456788,84-1008EA,EA,0", "Cannot link barcode 09520123456788: the quantity is at least 1"},
      {"link_barcode,09520123456788,84-1008EA,EA", "Invalid link_barcode message format"},
  };
  for (const auto& [request, reply] : refusals) {
    client.send_text(request);
    EXPECT_EQ(client.read_text(), reply) << request;
  }
  client.send_text("link_barcode,09520123456788,84-1009EA,CS,3");
  EXPECT_EQ(client.read_text(), "Linked barcode 09520123456788 to 84-1009EA, unit: CS, qty: 3");

  // The same box again, and one of an older lot: both add the linked line; the old one says it
  // has expired.
  client.send_text("scan," + kBox);
  auto told = after(client.read_text(), "barcode,").as_object();
  EXPECT_EQ(told.at("lot"), "LOT7");
  EXPECT_EQ(told.at("expired"), false);
  EXPECT_EQ(client.read_text(), "Successfully added item: 84-1009EA, unit: CS, qty: 3");
  client.send_text("scan," + kExpiredBox);
  told = after(client.read_text(), "barcode,").as_object();
  EXPECT_EQ(told.at("expiry"), "2025-06-30");
  EXPECT_EQ(told.at("expired"), true);
  EXPECT_EQ(client.read_text(), "Successfully added item: 84-1009EA, unit: CS, qty: 3");
  client.send_text("get_cart");
  const auto cart = json::parse(client.read_text()).as_object();
  bool found = false;
  for (const auto& item : cart.at("items").as_array()) {
    if (item.at("product_code") == "84-1009EA") {
      found = true;
      EXPECT_EQ(item.at("quantity"), 6);
    }
  }
  EXPECT_TRUE(found) << json::serialize(cart);

  // The journal's rows hold what each barcode said.
  const auto history = get(env->front_end_port(), "/history.json");
  ASSERT_EQ(history.status(), 200) << history.head;
  const auto rows = json::parse(history.body).at("entries").as_array();
  std::vector<std::string> lots;
  for (const auto& row : rows) {
    const auto& barcode = row.at("barcode");
    if (barcode.is_object()) lots.push_back(std::string(barcode.at("lot").as_string()) + "/" +
                                            std::string(row.at("state").as_string()));
  }
  // The cart read after them showed both additions in the cart.
  EXPECT_EQ(lots, (std::vector<std::string>{"OLD1/confirmed", "LOT7/confirmed", "LOT7/refused"}));
  const auto csv = get(env->front_end_port(), "/history.csv");
  EXPECT_NE(csv.body.find(",confirmed,\"Successfully added item: 84-1009EA, unit: CS, qty: 3; In the cart: expected 6, "
                          "the cart holds 6\",200,"),
            std::string::npos)
      << csv.body;
  EXPECT_NE(csv.body.find(",LOT7,2028-12-31,SN1\r\n"), std::string::npos) << csv.body;
}

TEST(StationBarcodes, LinksSurviveARestartAndMoveThroughCsv) {
  StoreSimProcess sim;
  StationForBarcodes env(sim, {{"APP_scanner.gs_substitute", "~"}});
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  std::string exported;
  {
    WsClient client(kWebSocketPort);
    client.send_text("scan,+A99912345670/$$3281231LOT9Q");
    const auto hibc = after(client.read_text(), "Unknown barcode: ").as_object();
    EXPECT_EQ(hibc.at("key"), "+A99912345670");
    client.send_text("link_barcode,+A99912345670,84-1008EA,EA,2");
    EXPECT_EQ(client.read_text(), "Linked barcode +A99912345670 to 84-1008EA, unit: EA, qty: 2");
    // The buyer's scanner types "~" for the separator.
    client.send_text("scan,0109520123456788~10LOT7");
    after(client.read_text(), "Unknown barcode: ");
    client.send_text("link_barcode,09520123456788,84-1008CS,CS,1");
    EXPECT_TRUE(client.read_text().starts_with("Linked barcode "));

    const auto answer = get(env->front_end_port(), "/links.csv");
    ASSERT_EQ(answer.status(), 200) << answer.head;
    EXPECT_NE(answer.head.find("filename=\"kestrion-links.csv\""), std::string::npos) << answer.head;
    exported = answer.body;
    EXPECT_EQ(exported, "\xEF\xBB\xBFkey,product_code,unit,quantity\r\n\"'+A99912345670\",84-1008EA,EA,2\r\n"
                        "09520123456788,84-1008CS,CS,1\r\n");
  }
  env.start(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient client(kWebSocketPort);
  client.send_text("get_links");
  const auto links = after(client.read_text(), "links,").as_array();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].at("key"), "+A99912345670");
  EXPECT_EQ(links[0].at("barcode").at("lot"), "LOT9") << "the barcode's data when it was linked";
  client.send_text("scan," + kHibc);
  after(client.read_text(), "barcode,");
  EXPECT_EQ(client.read_text(), "Successfully added item: 84-1008EA, unit: EA, qty: 2");

  // Removing, then an import that refuses a row changes nothing; a good one restores the links.
  client.send_text("unlink_barcode,+A99912345670");
  EXPECT_EQ(client.read_text(), "Removed the link of barcode +A99912345670");
  client.send_text("unlink_barcode,+A99912345670");
  EXPECT_EQ(client.read_text(), "No link for barcode +A99912345670");
  client.send_text("import_links," + exported + "09520123456796,84-1008BX,BX,1\r\nNOT-A-KEY,84-1008EA,EA,1\r\n");
  EXPECT_EQ(client.read_text(),
            "Import refused, nothing was changed: row 4: the GTIN's check digit is wrong; row 5: the key is neither a "
            "GTIN of 14 digits nor an HIBC key starting with +");
  client.send_text("get_links");
  EXPECT_EQ(after(client.read_text(), "links,").as_array().size(), 1u);
  // The scanner check: how a scan is read, the substitute of this run (none after the restart).
  client.send_text("read_scan," + std::string(kBox));
  auto reading = after(client.read_text(), "scan_reading,").as_object();
  EXPECT_EQ(reading.at("reading"), "barcode");
  EXPECT_EQ(reading.at("barcode").at("lot"), "LOT7");
  EXPECT_EQ(reading.at("link").at("product_code"), "84-1008CS");
  EXPECT_TRUE(reading.at("gs_substitute").is_null());
  client.send_text("read_scan,84-1008EA,EA,3");
  reading = after(client.read_text(), "scan_reading,").as_object();
  EXPECT_EQ(reading.at("reading"), "line");
  EXPECT_EQ(reading.at("line").at("quantity"), "3");
  client.send_text("import_links," + exported);
  EXPECT_EQ(client.read_text(), "Imported 2 links");
  EXPECT_EQ(get(env->front_end_port(), "/links.csv").body, exported);
}

// A GTIN-14 of `number` (up to 12 digits) with the indicator digit 1 and its check digit.
std::string gtin_of(long long number) {
  std::string digits = "1" + std::string(12 - std::to_string(number).size(), '0') + std::to_string(number);
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Many links, read by the journal's writer once the ports already listen: the first request a page
// sends the moment the WebSocket port accepts is answered with them, never without.
TEST(StationBarcodes, ManyLinksAreKnownToTheFirstRequestAfterARestart) {
  constexpr int kLinks = 30000;
  StoreSimProcess sim;
  StationForBarcodes env(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  {
    WsClient client(kWebSocketPort);
    // Two imports: one would pass the largest message the station takes.
    for (int part = 0; part < 2; ++part) {
      std::string csv = "key,product_code,unit,quantity\r\n";
      for (int i = part * kLinks / 2; i < (part + 1) * kLinks / 2; ++i) csv += gtin_of(i) + ",84-1008EA,EA,1\r\n";
      if (part == 1) csv += "09520123456788,84-1008CS,CS,3\r\n";
      client.send_text("import_links," + csv);
      EXPECT_EQ(client.read_text(), "Imported " + std::to_string(kLinks / 2 + part) + " links");
    }
  }
  struct Case {
    std::string request;
    std::string reply_start;  // of the first reply
  };
  const std::vector<Case> cases = {
      {"scan," + kBox, "barcode,"},
      {"read_scan," + kBox, "scan_reading,"},
      {"get_links", "links,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    env.start(sim);
    // Connects the moment the port accepts, not when the console says it listens.
    std::unique_ptr<WsClient> client;
    const auto deadline = std::chrono::steady_clock::now() + kStationLimit;
    while (!client && std::chrono::steady_clock::now() < deadline) {
      try {
        client = std::make_unique<WsClient>(kWebSocketPort);
      } catch (const std::exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    ASSERT_TRUE(client) << env->process().err();
    client->send_text(c.request);
    const std::string reply = client->read_text();
    ASSERT_TRUE(reply.starts_with(c.reply_start)) << reply.substr(0, 300);
    const json::value told = json::parse(reply.substr(c.reply_start.size()));
    if (c.reply_start == "barcode,") {
      EXPECT_EQ(told.at("key"), "09520123456788");
      EXPECT_EQ(client->read_text(), "Successfully added item: 84-1008CS, unit: CS, qty: 3");
    } else if (c.reply_start == "scan_reading,") {
      EXPECT_EQ(told.at("link").at("product_code"), "84-1008CS");
    } else {
      EXPECT_EQ(told.as_array().size(), static_cast<std::size_t>(kLinks + 1));
    }
  }
  EXPECT_EQ(env->process().err().find("Unknown barcode"), std::string::npos) << env->process().err();
}

}  // namespace
}  // namespace kestrion::test::load
