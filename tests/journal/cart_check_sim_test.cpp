// The cart check end to end: the real program against the store simulator. An addition whose
// answer never comes is unconfirmed, never failed; the station reads the cart itself and settles
// it; the store never receives a post twice.
#include "load/station.hpp"
#include "support/store_sim_process.hpp"
#include "support/ws_client.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace kestrion::test::load {
namespace {

namespace json = boost::json;

constexpr const char* kCheckedAddPath = "/cart/addIndividualList";

std::size_t posts_at_store(StoreSimProcess& sim) {
  const auto log = json::parse(sim.get("/__sim/requests")).as_array();
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const json::value& r) {
    return r.at("method") == "POST" && r.at("target") == kCheckedAddPath;
  }));
}

std::int64_t quantity_in_store_cart(StoreSimProcess& sim, std::string_view code) {
  std::int64_t quantity = 0;
  const json::value cart = json::parse(sim.get("/__sim/cart?user=demo"));
  for (const auto& line : cart.at("lines").as_array())
    if (line.at("code").as_string() == code) quantity += line.at("qty").to_number<std::int64_t>();
  return quantity;
}

// The station logged in to `sim`, its store connections given up after 2 s of silence.
struct StationWithSlowLimit {
  TempDir creds;
  std::optional<Station> station;
  explicit StationWithSlowLimit(StoreSimProcess& sim) {
    std::ofstream(creds.path() / "credentials.json") << "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
    station.emplace(std::map<std::string, std::string>{
        {"CREDENTIALS_FILE", (creds.path() / "credentials.json").string()},
        {"APP_store.base_url", sim.base_url()},
        {"APP_store.stall_seconds", "2"}});
  }
  Station* operator->() { return &*station; }

  json::array rows() {
    auto answer = get(station->front_end_port(), "/history.json");
    if (answer.status() != 200) return {};
    return json::parse(answer.body).at("entries").as_array();
  }
};

// The next message that is not the store state.
std::string next_message(WsClient& client) {
  for (;;) {
    std::string text = client.read_text();
    if (!text.starts_with("status,")) return text;
  }
}

TEST(CartCheckProcess, AnAdditionWithoutAnswerIsUnconfirmedAndTheStationsOwnCartReadSettlesIt) {
  struct Case {
    const char* what;
    std::string knobs;
    std::string reason;
    const char* settled;    // the cart check's state
    std::int64_t in_cart;   // what the store's cart holds of the line in the end
  } cases[] = {
      // The store carries the post out after 4 s, 2 s after the station stopped waiting.
      {"a slow store", std::string(R"({"delay_ms":4000,"delay_path":")") + kCheckedAddPath + R"("})",
       "timed out: the store was silent for 2 seconds", "confirmed", 2},
      // The store reads the post and closes the connection without carrying it out.
      {"a store that closes after reading the post", std::string(R"({"close_path":")") + kCheckedAddPath + R"("})",
       "Empty reply from server", "not in cart", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSimProcess sim;
    StationWithSlowLimit env(sim);
    ASSERT_TRUE(env->wait_listening()) << env->process().err();
    WsClient page(kWebSocketPort);
    page.send_text("get_cart");
    ASSERT_TRUE(next_message(page).starts_with("{")) << "a cart";
    sim.post("/__sim/knobs", c.knobs);
    page.send_text("add_item,84-1008EA,EA,2");
    EXPECT_EQ(next_message(page),
              "Unconfirmed item: 84-1008EA, unit: EA, qty: 2: " + c.reason + "; checking the cart");
    // The station reads the cart by itself; the page is told without asking.
    const auto check = json::parse(next_message(page).substr(std::string_view("cart_check,").size())).as_array();
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].at("code"), "84-1008EA");
    EXPECT_EQ(check[0].at("state"), c.settled);
    EXPECT_EQ(check[0].at("expected"), 2);
    sim.post("/__sim/knobs", R"({"delay_ms":0,"close_path":""})");

    // The page's cart read, the addition, and the station's read that settled it.
    const auto rows = env.rows();
    ASSERT_EQ(rows.size(), 3u) << json::serialize(rows);
    EXPECT_EQ(rows[0].at("kind"), "cart");
    EXPECT_EQ(rows[1].at("kind"), "addition");
    EXPECT_EQ(rows[1].at("state"), c.settled);
    EXPECT_EQ(posts_at_store(sim), 1u) << "never sent twice";
    EXPECT_EQ(quantity_in_store_cart(sim, "84-1008EA"), c.in_cart);
    EXPECT_EQ(env->stop(), 0);
  }
}

// A store that does not sell a code, or a unit, answers the post and adds nothing: the next cart
// read shows the line did not grow.
TEST(CartCheckProcess, AnAnswerThatAddsNothingIsNotInTheCart) {
  StoreSimProcess sim;
  StationWithSlowLimit env(sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient page(kWebSocketPort);
  for (const std::string line : {"99-0000XX,EA", "84-1008EA,PK"}) {
    SCOPED_TRACE(line);
    page.send_text("add_item," + line + ",1");
    EXPECT_EQ(next_message(page).rfind("Successfully added item: ", 0), 0u);
    page.send_text("get_cart");
    EXPECT_TRUE(next_message(page).starts_with("{")) << "a cart";
    const auto check = json::parse(next_message(page).substr(std::string_view("cart_check,").size())).as_array();
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].at("state"), "not in cart");
    EXPECT_EQ(check[0].at("expected"), 1);
    EXPECT_EQ(check[0].at("seen"), 0);
  }
  const auto rows = env.rows();
  ASSERT_EQ(rows.size(), 4u) << json::serialize(rows);
  EXPECT_EQ(rows[1].at("state"), "not in cart");
  EXPECT_EQ(rows[3].at("state"), "not in cart");
  EXPECT_EQ(env->stop(), 0);
}

// A store that cannot be reached: the addition certainly failed (nothing was written), and the
// page hears at once that the store is not ready.
TEST(CartCheckProcess, AStoreThatIsGoneFailsTheAdditionAndTheStoreIsNoLongerReady) {
  auto sim = std::make_unique<StoreSimProcess>();
  StationWithSlowLimit env(*sim);
  ASSERT_TRUE(env->wait_listening()) << env->process().err();
  WsClient page(kWebSocketPort);
  page.send_text("get_status");
  EXPECT_TRUE(page.read_text().starts_with(R"({"store":"ready")"));
  sim.reset();
  page.send_text("add_item,84-1008EA,EA,1");
  const std::string reply = next_message(page);
  EXPECT_TRUE(reply.starts_with("Failed to submit form: the store is not reachable: ")) << reply;
  page.send_text("get_status");
  std::string status = page.read_text();
  if (status.starts_with("status,")) status = page.read_text();
  EXPECT_TRUE(status.starts_with(R"({"store":"connecting")")) << status;
  const auto rows = env.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("state"), "failed");
  EXPECT_EQ(env->stop(), 0);
}

}  // namespace
}  // namespace kestrion::test::load
