// The simulator's control endpoints and test knobs: request log, reset, knob checks and effects.
#include "store_sim/raw_socket.hpp"
#include "store_sim/sim_flow.hpp"
#include "support/store_sim_process.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace kestrion::test {
namespace {

namespace json = boost::json;

// Drives the simulator's control paths under /__sim and checks their effect on ordinary store
// traffic. The test framework builds the fixture anew for every test, so knobs, carts and the
// request log start from their defaults. Control calls go through sim and a visitor's requests
// through client, with a raw connection where exact bytes or a held reply matter. A typical test
// sets a knob, sends store requests, then reads the outcome back from the log, the cart or the
// knobs. Knobs keep their values between posts, so a later step in a test still runs under the
// earlier ones.
class StoreSimControl : public ::testing::Test {
 protected:
  // Must stay declared before client: members are initialised in this order, and client needs the
  // base URL of a simulator that already exists.
  StoreSimProcess sim;
  SimClient client{sim.base_url()};
};

TEST_F(StoreSimControl, RequestLogKeepsHeaderNamesAndOrderAsOnTheWire) {
  RawConnection conn(port_of(sim.base_url()));
  // The body is 36 bytes, 24 before the ampersand and 12 from it on. The expected log spells out
  // both the text and that length, so a change here must be repeated there.
  const std::string body = "productList%5B0%5D.qty=1&CSRFToken=x";
  conn.send("POST /cart/addIndividualList?a=1 HTTP/1.1\r\n"
            "host: 127.0.0.1\r\n"
            "User-Agent: Mozilla/5.0\r\n"
            "accept: */*\r\n"
            "Cookie: JSESSIONID=abc; ROUTEID=.1;\r\n"
            "X-Requested-With: XMLHttpRequest\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "\r\n" + body);
  // The session and token are made up, hence the 403. Reading the reply first means the request
  // has been handled before the log is fetched, and shows that a refused request is logged too.
  EXPECT_NE(conn.read_until("\r\n\r\n").find("HTTP/1.1 403"), std::string::npos);

  const json::value log = json::parse(sim.get("/__sim/requests"));
  const json::value expected = json::parse(R"([{"method":"POST","target":"/cart/addIndividualList?a=1","headers":[
      ["host","127.0.0.1"],["User-Agent","Mozilla/5.0"],["accept","*/*"],["Cookie","JSESSIONID=abc; ROUTEID=.1;"],
      ["X-Requested-With","XMLHttpRequest"],["Content-Type","application/x-www-form-urlencoded"],["Content-Length","36"]],
      "body":"productList%5B0%5D.qty=1&CSRFToken=x"}])");
  // Compared as JSON values, so the order of object members is free. The headers are an array of
  // pairs, which makes their order and letter case count.
  EXPECT_EQ(log, expected);
}

TEST_F(StoreSimControl, RequestLogListsStoreRequestsInOrderWithoutControlCalls) {
  log_in(client);
  // A control call between two store requests: if it were logged, it would appear just before GET
  // /cart.
  sim.get("/__sim/cart?user=demo");
  client.get("/cart");
  std::vector<std::string> seen;
  const json::value log = json::parse(sim.get("/__sim/requests"));
  for (const auto& r : log.as_array()) {
    seen.push_back(std::string(r.at("method").as_string()) + " " + std::string(r.at("target").as_string()));
  }
  // The first four entries come from log_in, which also visits the home page and a product page. A
  // change to that helper's requests has to be mirrored here.
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /login", "POST /j_spring_security_check", "GET /", "GET /p/84-1008EA",
                                            "GET /cart"}));
}

TEST_F(StoreSimControl, ResetClearsLogCartsSessionsAndKnobs) {
  const std::string token = log_in(client);
  // Without a line in the cart, the empty cart expected after the reset would prove nothing.
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "1", token)).status, 200);
  // Set only after the login, which refuse_login would have blocked.
  sim.post("/__sim/knobs", R"({"refuse_login":true,"encoding":"br"})");
  sim.post("/__sim/reset");
  EXPECT_EQ(sim.get("/__sim/requests"), "[]");
  EXPECT_EQ(sim.get("/__sim/cart?user=demo"), R"({"lines":[]})");
  // Lists all the knobs with their defaults, so a knob added to the reply must be added here as
  // well.
  EXPECT_EQ(json::parse(sim.get("/__sim/knobs")),
            json::parse(R"({"refuse_login":false,"omit_token":false,"omit_token_value":false,"encoding":"auto",
                            "add_to_cart_status":0,"omit_cookie":"","delay_ms":0,"delay_jitter_ms":0,
                            "delay_path":"","close_path":"","login_alert":""})"));
  // The old session is gone: the visitor is a stranger again and gets a new session cookie.
  Reply again = client.get("/some_authenticated_page");
  EXPECT_EQ(login_flag(again.body), "false");
  EXPECT_TRUE(again.set_cookie("JSESSIONID"));
}

TEST_F(StoreSimControl, InvalidKnobsAreRefusedWholly) {
  // Covers wrong types, values out of range, unknown names, a body that is not an object and one
  // that is not JSON. Two bodies pair a good knob with a bad one, to show that the good one is not
  // applied either.
  for (const char* body : {R"({"refuse_login":"yes"})", R"({"encoding":""})", R"({"add_to_cart_status":42})",
                           R"({"omit_cookie":"SESSION"})", R"({"no_such_knob":true})", R"([1,2])", "not json",
                           R"({"refuse_login":true,"add_to_cart_status":-5})", R"({"delay_ms":-1})",
                           R"({"delay_ms":60001})", R"({"delay_jitter_ms":"5"})", R"({"delay_path":"cart"})",
                           R"({"close_path":5})", R"({"delay_ms":10,"close_path":"cart"})", R"({"login_alert":false})"}) {
    SCOPED_TRACE(body);
    EXPECT_THROW(sim.post("/__sim/knobs", body), std::runtime_error);
  }
  // Would be true if the body with add_to_cart_status -5 had been applied up to its bad member;
  // likewise delay_ms would be 10 after the body with the bad close_path.
  EXPECT_EQ(json::parse(sim.get("/__sim/knobs")).at("refuse_login"), false);
  EXPECT_EQ(json::parse(sim.get("/__sim/knobs")).at("delay_ms"), 0);
  EXPECT_THROW(sim.get("/__sim/nothing"), std::runtime_error);
  // The path exists, but reset is done with POST; a GET must fail.
  EXPECT_THROW(sim.get("/__sim/reset"), std::runtime_error);
}

TEST_F(StoreSimControl, RefuseLoginKnobRefusesTheRightPassword) {
  sim.post("/__sim/knobs", R"({"refuse_login":true})");
  Reply page = client.get("/login");
  // Name, password and token are all right, so only the knob can explain the refusal. The
  // dereference needs a login page that carries a token.
  Reply posted = client.post("/j_spring_security_check", login_form("demo", "demo1234", *page_token(page.body)));
  EXPECT_EQ(posted.header("Location"), "/login?error=true");
  sim.post("/__sim/knobs", R"({"refuse_login":false})");
  log_in(client);
}

TEST_F(StoreSimControl, TokenKnobsShapeTheTokenInput) {
  struct Case {
    const char* knobs;
    std::size_t inputs;
    bool with_value;
  };
  // The cases build on each other. The second must switch omit_token off again or no input would
  // appear, and the third relies on it still being off.
  for (const Case& c : {Case{R"({"omit_token":true})", 0, false}, Case{R"({"omit_token":false,"omit_token_value":true})", 1, false},
                        Case{R"({"omit_token_value":false})", 1, true}}) {
    SCOPED_TRACE(c.knobs);
    sim.post("/__sim/knobs", c.knobs);
    for (const char* target : {"/login", "/p/84-1008EA"}) {
      HtmlDocument doc(client.get(target).body);
      auto inputs = doc.select("input[name='CSRFToken']");
      // Has to be an ASSERT, because inputs[0] is read below whenever an input is expected.
      ASSERT_EQ(inputs.size(), c.inputs) << target;
      if (c.inputs) {
        EXPECT_EQ(HtmlDocument::has_attribute(inputs[0], "value"), c.with_value) << target;
      }
    }
  }
}

TEST_F(StoreSimControl, OmitCookieKnobNeverSetsThatCookie) {
  for (const std::string name : {"ROUTEID", "JSESSIONID"}) {
    SCOPED_TRACE(name);
    sim.post("/__sim/knobs", R"({"omit_cookie":")" + name + "\"}");
    // A new client per round holds no cookies from the round before, so the simulator has reason
    // to set both.
    SimClient fresh{sim.base_url()};
    Reply page = fresh.get("/login");
    EXPECT_FALSE(page.set_cookie(name));
    const std::string other = name == "ROUTEID" ? "JSESSIONID" : "ROUTEID";
    EXPECT_TRUE(page.set_cookie(other));
  }
  // Without a session cookie a login cannot keep its session, and the login page never sets it.
  SimClient fresh{sim.base_url()};
  // The knob still omits JSESSIONID here, left over from the last round of the loop; swapping the
  // two names would change what this part tests.
  Reply page = fresh.get("/login");
  Reply posted = fresh.post("/j_spring_security_check", login_form("demo", "demo1234", *page_token(page.body)));
  EXPECT_FALSE(posted.set_cookie("JSESSIONID"));
}

TEST_F(StoreSimControl, DelayKnobsHoldTheChosenRequestsAtLeastThatLong) {
  const std::string token = log_in(client);
  struct Case {
    const char* knobs;
    const char* target;
    std::chrono::milliseconds at_least;
  };
  // The second case clears delay_path, so the delay reaches a product page too. Jitter may only
  // lengthen the wait: with 150 ms and a jitter of 100, the reply must still take 150 ms or more.
  for (const Case& c : {Case{R"({"delay_ms":300,"delay_path":"/cart"})", "/cart", std::chrono::milliseconds{300}},
                        Case{R"({"delay_ms":150,"delay_jitter_ms":100,"delay_path":""})", "/p/84-1008EA",
                             std::chrono::milliseconds{150}}}) {
    SCOPED_TRACE(c.knobs);
    // The reply to a knob post carries the resulting knobs.
    EXPECT_EQ(json::parse(sim.post("/__sim/knobs", c.knobs)).at("delay_path"), json::parse(c.knobs).at("delay_path"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.get(c.target).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
  }
  // A delayed request is still carried out once its time has passed.
  EXPECT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "2", token)).status, 200);
  EXPECT_EQ(json::parse(sim.get("/__sim/cart")).at("lines").at(0).at("qty"), 2);
}

TEST_F(StoreSimControl, DelayedRequestHoldsOnlyItsOwnConnection) {
  // 60000 is the longest delay accepted, as 60001 is refused above; it keeps the request held for
  // the whole test.
  sim.post("/__sim/knobs", R"({"delay_ms":60000,"delay_path":"/cart"})");
  RawConnection waiting(port_of(sim.base_url()));
  waiting.send("GET /cart HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The request log proves the held request arrived before the other visitor is served.
  ASSERT_NE(sim.get("/__sim/requests").find("\"/cart\""), std::string::npos);
  EXPECT_EQ(client.get("/login").status, 200);
  // Not a byte has come back on the held connection, although the other visitor already has a full
  // page.
  EXPECT_EQ(waiting.read_until("\r\n", 0), "");
}

TEST_F(StoreSimControl, CloseKnobDropsTheConnectionWithoutAnswerOrEffect) {
  const std::string token = log_in(client);
  sim.post("/__sim/knobs", R"({"close_path":"/cart/addIndividualList"})");
  Reply dropped = client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "3", token));
  EXPECT_EQ(dropped.status, -1);
  // This curl code means the server closed without sending anything, which tells the drop apart
  // from a failed connect or a timeout.
  EXPECT_EQ(client.last_error(), CURLE_GOT_NOTHING);
  const json::value log = json::parse(sim.get("/__sim/requests"));
  // The dropped request is still logged, so a test can see that it arrived.
  EXPECT_EQ(log.as_array().back().at("target"), "/cart/addIndividualList");
  EXPECT_EQ(sim.get("/__sim/cart"), R"({"lines":[]})");
  // Other paths are answered as usual, and switching the knob off restores the path.
  EXPECT_EQ(client.get("/cart").status, 200);
  sim.post("/__sim/knobs", R"({"close_path":""})");
  EXPECT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "3", token)).status, 200);
  // A quantity of 6 would mean that the dropped attempt had been added after all.
  EXPECT_EQ(json::parse(sim.get("/__sim/cart")).at("lines").at(0).at("qty"), 3);
}

TEST_F(StoreSimControl, ControlCartDefaultsToTheConfiguredAccount) {
  const std::string token = log_in(client);
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("91-4400EA", "EA", "7", token)).status, 200);
  EXPECT_EQ(sim.get("/__sim/cart"), sim.get("/__sim/cart?user=demo"));
  // Two empty carts would also be equal, so the quantity shows that the default really found the
  // demo account's cart.
  EXPECT_EQ(json::parse(sim.get("/__sim/cart")).at("lines").at(0).at("qty"), 7);
}

}  // namespace
}  // namespace kestrion::test
