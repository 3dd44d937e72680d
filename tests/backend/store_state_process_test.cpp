// The store state of a running station against the simulator: an outage at start that ends by
// itself, a refused account at start and in the middle of the work, and the way back through the
// administrator page; the program runs throughout.
#include "backend/websocket_service.hpp"
#include "support/station.hpp"
#include "support/ws_client.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#ifdef STORE_SIM_BIN
#include "support/store_sim_process.hpp"

namespace kestrion::backend {
namespace {

namespace json = boost::json;
using test::kStationLimit;
using test::Station;
using test::WsClient;

constexpr const char* kRightAccount = "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
constexpr const char* kNotReachable = "Failed to submit form: the store is not reachable: ";

json::object status_of(const std::string& text) { return json::parse(text).as_object(); }

// The next reply, past the unsolicited status texts that may come before it.
std::string reply(WsClient& client) {
  for (;;) {
    std::string text = client.read_text();
    if (!text.starts_with("status,")) return text;
  }
}

// Reads until an unsolicited status names `store`; replies on the way are returned in order.
std::vector<std::string> read_until_status(WsClient& client, const std::string& store) {
  std::vector<std::string> before;
  for (;;) {
    const std::string text = client.read_text();
    if (text.starts_with("status,")) {
      if (status_of(text.substr(7)).at("store").as_string() == store) return before;
      continue;
    }
    before.push_back(text);
  }
}

std::string status_store(WsClient& client) {
  client.send_text("get_status");
  return std::string(status_of(reply(client)).at("store").as_string());
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  return test::ChildProcess::count(haystack, needle);
}

TEST(StoreStateProcess, StoreDownAtStartComesBackWithoutARestart) {
  const auto port = test::free_port();
  Station station({{"APP_store.base_url", "http://127.0.0.1:" + std::to_string(port)}}, kRightAccount);
  // The first login failed, yet the service and the pages run.
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  EXPECT_TRUE(station.wait_for_out("Store not reachable: Failed to send request: ")) << station.process().out();
  {
    WsClient page(kWebSocketPort);
    page.send_text("get_status");
    const auto status = status_of(reply(page));
    EXPECT_EQ(status.at("store").as_string(), "connecting");
    EXPECT_TRUE(status.at("detail").as_string().starts_with("Failed to send request: ")) << status;
    EXPECT_EQ(status.at("version").as_string(), "1.0.0");
    page.send_text("add_item,84-1008EA,EA,2");
    EXPECT_TRUE(reply(page).starts_with(kNotReachable));
    page.send_text("get_cart");
    EXPECT_TRUE(reply(page).starts_with("Error scraping cart info: the store is not reachable: "));
  }

  // The store comes up on its address: the back-off finds it, and the page is told.
  test::StoreSimProcess sim({.extra_args = {"--port", std::to_string(port)}});
  WsClient page(kWebSocketPort);
  EXPECT_TRUE(read_until_status(page, "ready").empty());
  page.send_text("add_item,84-1008EA,EA,2");
  EXPECT_EQ(reply(page), "Successfully added item: 84-1008EA, unit: EA, qty: 2");
  EXPECT_NE(sim.get("/__sim/cart?user=demo").find("84-1008EA"), std::string::npos);

  EXPECT_EQ(station.stop(), 0);
  const auto out = station.process().out();
  EXPECT_EQ(count(out, "Server state: public"), 1u) << out;
  EXPECT_EQ(count(out, "** WELCOME TO KESTRION **"), 1u) << out;
  EXPECT_EQ(count(out, "Logged in successfully!"), 1u) << out;
  // One line per failed try, each with its reason and the next try.
  EXPECT_EQ(count(out, "Store not reachable: "), count(out, "Logging in to Tarn Crest...") - 1) << out;
  EXPECT_NE(out.find(". Next try in 1 s.\n"), std::string::npos) << out;
}

// Enters the account on the administrator page (the mode switch back to Public) and waits for
// the new cycle's service.
void enter_account_again(Station& station, std::size_t cycles_before) {
  WsClient::Options own;
  own.origin = station.front_end_origin();
  {
    WsClient page(kWebSocketPort, own);
    page.send_text("change_account");
    std::vector<std::string> replies;
    for (std::string text; (text = reply(page)) != "State changed to Admin";) replies.push_back(text);
    EXPECT_TRUE(replies.empty()) << replies.front();
  }
  ASSERT_TRUE(station.wait_for_out("Server state: admin")) << station.process().out();
  ASSERT_TRUE(station.wait_listening(cycles_before + 1)) << station.process().err();
  WsClient admin(kWebSocketPort, own);
  admin.send_text("create_credentials,demo,demo1234");
  EXPECT_TRUE(reply(admin).starts_with("Successfully created credentials for user: demo."));
  EXPECT_EQ(reply(admin), "State changed to Public");
  ASSERT_TRUE(station.wait_listening(cycles_before + 2)) << station.process().err();
}

TEST(StoreStateProcess, WrongPasswordAtStartWaitsForTheAccountToBeEnteredAgain) {
  test::StoreSimProcess sim;
  Station station({{"APP_store.base_url", sim.base_url()}}, "{\"password\":\"wrong\",\"username\":\"demo\"}\n");
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  {
    WsClient page(kWebSocketPort);
    page.send_text("get_status");
    const auto status = status_of(reply(page));
    EXPECT_EQ(status.at("store").as_string(), "refused");
    EXPECT_EQ(status.at("detail").as_string(), "Your username or password was incorrect.");
    EXPECT_TRUE(status.at("next_try_seconds").is_null());
    page.send_text("add_item,84-1008EA,EA,1");
    EXPECT_EQ(reply(page),
              "Failed to submit form: the store refused the account: Your username or password was incorrect.");
  }
  // Nothing else is asked of the store while the account stays refused: one login, no retry.
  const auto requests = sim.get("/__sim/requests");
  EXPECT_EQ(count(requests, "/j_spring_security_check"), 1u) << requests;
  EXPECT_EQ(count(requests, "/cart/addIndividualList"), 0u) << requests;

  enter_account_again(station, 1);
  WsClient page(kWebSocketPort);
  EXPECT_EQ(status_store(page), "ready");
  page.send_text("add_item,84-1008EA,EA,1");
  EXPECT_EQ(reply(page), "Successfully added item: 84-1008EA, unit: EA, qty: 1");

  EXPECT_EQ(station.stop(), 0);
  const auto out = station.process().out();
  EXPECT_NE(out.find("Login failed\nLogin failed.\nThe store refused the account: Your username or password was "
                     "incorrect.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Initiating state transition to Admin"), std::string::npos) << out;
  EXPECT_NE(out.find("Transitioning to new state: Admin"), std::string::npos) << out;
}

TEST(StoreStateProcess, RefusedReLoginInTheMiddleOfTheWork) {
  test::StoreSimProcess sim;
  Station station({{"APP_store.base_url", sim.base_url()}}, kRightAccount);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  WsClient page(kWebSocketPort);
  page.send_text("add_item,84-1008EA,EA,1");
  EXPECT_EQ(reply(page), "Successfully added item: 84-1008EA, unit: EA, qty: 1");

  // The store ends the login and now refuses the account: a locked account.
  sim.post("/__sim/expire");
  sim.post("/__sim/knobs", R"({"refuse_login":true,"login_alert":"Your account has been locked."})");
  const std::string refused = "Failed to submit form: the store refused the account: Your account has been locked.";
  page.send_text("add_item,84-1009EA,EA,1");
  EXPECT_EQ(reply(page), refused);
  EXPECT_TRUE(read_until_status(page, "refused").empty());
  // The rest of the queue is answered at once, without the store.
  page.send_text("add_item,70-3344EA,EA,1");
  EXPECT_EQ(reply(page), refused);
  // The start-up login and the refused re-login; nothing since.
  EXPECT_EQ(count(sim.get("/__sim/requests"), "/j_spring_security_check"), 2u);

  sim.post("/__sim/knobs", R"({"refuse_login":false,"login_alert":""})");
  enter_account_again(station, 1);
  WsClient again(kWebSocketPort);
  EXPECT_EQ(status_store(again), "ready");
  for (const char* code : {"84-1009EA", "70-3344EA"}) {
    again.send_text(std::string("add_item,") + code + ",EA,1");
    EXPECT_EQ(reply(again), std::string("Successfully added item: ") + code + ", unit: EA, qty: 1");
  }
  const auto cart = json::parse(sim.get("/__sim/cart?user=demo")).at("lines").as_array();
  ASSERT_EQ(cart.size(), 3u) << cart;
  for (const auto& line : cart) EXPECT_EQ(line.at("qty").to_number<int>(), 1) << line;
  EXPECT_EQ(station.stop(), 0);
  const auto out = station.process().out();
  EXPECT_NE(out.find("Session expired. Logging in again...\nLogin failed\nRe-login failed.\nThe store refused the "
                     "account: Your account has been locked.\n"),
            std::string::npos)
      << out;
}

// A working station keeps its account against any program that can reach the port, yet its
// own page may change it in every store state: here while the store is ready.
TEST(StoreStateProcess, AccountIsChangedOnlyThroughTheAdministratorPage) {
  test::StoreSimProcess sim;
  Station station({{"APP_store.base_url", sim.base_url()}}, kRightAccount);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const auto credentials = station.dir() / "credentials.json";
  {
    WsClient page(kWebSocketPort);
    EXPECT_EQ(status_store(page), "ready");
    page.send_text("create_credentials,intruder,pw");
    EXPECT_EQ(reply(page),
              "Failed to create credentials: the station already has an account; use Change account on the "
              "operator page");
    std::ifstream in(credentials);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kRightAccount);
  }
  enter_account_again(station, 1);
  WsClient again(kWebSocketPort);
  EXPECT_EQ(status_store(again), "ready");
  again.send_text("add_item,B2,EA,1");
  EXPECT_EQ(reply(again), "Successfully added item: B2, unit: EA, qty: 1");
  EXPECT_EQ(station.stop(), 0);
  const auto out = station.process().out();
  EXPECT_EQ(out.find("Credentials file created!"), out.rfind("Credentials file created!")) << out;
  EXPECT_NE(out.find("Transitioning to new state: Admin"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrion::backend
#endif
