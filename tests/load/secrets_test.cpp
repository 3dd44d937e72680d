// A whole working session with distinctive secrets: first-run credentials, login, re-login, add,
// cart and sheet. Afterwards no password, token or session cookie value the station used may
// appear on its output streams or in any file it wrote other than the credentials file.
#include "station.hpp"
#include "support/store_sim_process.hpp"
#include "support/ws_client.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace kestrion::test::load {
namespace {

constexpr const char* kUser = "buyer-7Qx";
constexpr const char* kPassword = "Pw9-zebra-QUOKKA-31337";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every token and session cookie value the station sent to the store, from the simulator's log.
std::set<std::string> secrets_sent(StoreSimProcess& sim) {
  std::set<std::string> found;
  const auto log = boost::json::parse(sim.get("/__sim/requests")).as_array();
  const std::regex cookie(R"((?:JSESSIONID|ROUTEID)=([^;\s]+))");
  const std::regex token(R"(CSRFToken=([^&]+))");
  for (const auto& entry : log) {
    const auto& request = entry.as_object();
    for (const auto& header : request.at("headers").as_array()) {
      const auto& pair = header.as_array();
      if (pair.at(0).as_string() != "Cookie" && pair.at(0).as_string() != "cookie") continue;
      const std::string value(pair.at(1).as_string());
      for (std::sregex_iterator it(value.begin(), value.end(), cookie), end; it != end; ++it) found.insert((*it)[1]);
    }
    const std::string body(request.at("body").as_string());
    for (std::sregex_iterator it(body.begin(), body.end(), token), end; it != end; ++it) found.insert((*it)[1]);
  }
  return found;
}

TEST(Secrets, NoPasswordTokenOrCookieValueLeavesTheCredentialsFile) {
  StoreSimOptions options;
  options.user = kUser;
  options.password = kPassword;
  StoreSimProcess sim(options);
  Station station({{"APP_store.base_url", sim.base_url()}});
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  {
    WsClient admin(kWebSocketPort);
    admin.send_text(std::string("create_credentials,") + kUser + "," + kPassword);
    EXPECT_EQ(admin.read_text().rfind("Successfully created credentials for user: ", 0), 0u);
    EXPECT_EQ(admin.read_text(), "State changed to Public");
  }
  ASSERT_TRUE(station.wait_listening(2)) << station.process().err();
  {
    WsClient operator_page(kWebSocketPort);
    operator_page.send_text("add_item,84-1008EA,EA,2");
    EXPECT_EQ(operator_page.read_text(), "Successfully added item: 84-1008EA, unit: EA, qty: 2");
    sim.post("/__sim/expire");  // the next add logs in again
    operator_page.send_text("add_item,22-4410BX,BX,1");
    EXPECT_EQ(operator_page.read_text(), "Successfully added item: 22-4410BX, unit: BX, qty: 1");
    operator_page.send_text("get_cart");
    EXPECT_NE(operator_page.read_text().find("84-1008EA"), std::string::npos);
    EXPECT_EQ(operator_page.read_text().rfind("cart_check,", 0), 0u) << "the read settles both additions";
    operator_page.send_text("create_barcodes_from_cart,84-1008EA,EA,2,22-4410BX,BX,1");
    EXPECT_NE(operator_page.read_text().find("barcodes_"), std::string::npos);
  }
  ASSERT_EQ(station.stop(), 0);

  std::set<std::string> secrets;
  // The simulator's route cookie is a short fixed text (".1") that ordinary output also holds;
  // tokens and session ids are long random texts.
  for (const auto& secret : secrets_sent(sim)) {
    if (secret.size() >= 16) secrets.insert(secret);
  }
  ASSERT_GE(secrets.size(), 3u) << "the simulator's log shows no tokens or session cookies";
  secrets.insert(kPassword);

  const fs::path credentials = station.dir() / "credentials.json";
  ASSERT_TRUE(fs::is_regular_file(credentials));
  EXPECT_NE(read_all(credentials).find(kPassword), std::string::npos);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(station.dir())) {
    if (!entry.is_regular_file() || entry.path() == credentials || entry.path().filename() == "kestrion") continue;
    ++files;
    const std::string text = read_all(entry.path());
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
  }
  EXPECT_GE(files, 5u) << "standard output, standard error, the sheet and its images";
}

}  // namespace
}  // namespace kestrion::test::load
