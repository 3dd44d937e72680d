// The kestrion program end to end: limited mode, credential creation with the mode switch and
// the restart on 127.0.0.1:3030, the credentials check, and store work against the simulator.
#include "backend/websocket_service.hpp"
#include "support/child_process.hpp"
#include "support/station.hpp"
#include "support/system_texts.hpp"
#include "support/ws_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#ifdef STORE_SIM_BIN
#include "support/store_sim_process.hpp"
#endif

#include <csignal>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace kestrion::backend {
namespace {

namespace fs = std::filesystem;
using test::WsClient;
using test::kStationLimit;

using test::free_port;
using test::Station;

TEST(StationProcess, LimitedModeServesTheProtocolAndStopsCleanly) {
  Station station;
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const auto err = station.process().err();
  EXPECT_NE(err.find("Starting backend service with version 1.0.0"), std::string::npos);
  EXPECT_NE(err.find("No credentials file found. Backend will run in limited mode."), std::string::npos);
  EXPECT_NE(err.find("Starting websocket service"), std::string::npos);
  {
    WsClient client(kWebSocketPort);
    client.send_text("add_item,A1,EA");
    EXPECT_EQ(client.read_text(), "Invalid add_item message format");
    client.send_text("nope");
    EXPECT_EQ(client.read_text(), "Unknown message type");
    client.send_text("");
    EXPECT_EQ(client.read_text(), "Unknown message type");
  }
  // The front end's own page may connect; another site's page may not.
  WsClient::Options own;
  own.origin = station.front_end_origin();
  EXPECT_EQ(WsClient::handshake_status(kWebSocketPort, own), 101);
  WsClient::Options foreign;
  foreign.origin = "http://attacker.example";
  EXPECT_EQ(WsClient::handshake_status(kWebSocketPort, foreign), 403);

  EXPECT_EQ(station.stop(), 0);
  const auto out = station.process().out();
  EXPECT_NE(out.find("Received WebSocket message: nope\nUnknown message type received: nope\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Received WebSocket message: \nUnknown message type received: \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Shutting down WebSocket service..."), std::string::npos) << out;
  const auto final_err = station.process().err();
  EXPECT_NE(final_err.find("Invalid add_item message format\n"), std::string::npos);
  EXPECT_NE(final_err.find("\"http://attacker.example\""), std::string::npos) << final_err;
}

TEST(StationProcess, CreatedCredentialsSwitchTheModeAndTheServiceComesBack) {
  std::map<std::string, std::string> env;
#ifdef STORE_SIM_BIN
  test::StoreSimProcess sim;
  env["APP_store.base_url"] = sim.base_url();
#endif
  Station station(env);
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  WsClient admin(kWebSocketPort);
  admin.send_text("create_credentials,demo,demo1234");
  const auto stored_reply = admin.read_text();
  ASSERT_TRUE(fs::exists(station.dir() / "credentials.json")) << stored_reply;
  const auto stored_at = test::canonical_text(station.dir() / "credentials.json");
  EXPECT_EQ(stored_reply, "Successfully created credentials for user: demo. Credentials stored at: " + stored_at);
  EXPECT_EQ(admin.read_text(), "State changed to Public");
  std::ifstream file(station.dir() / "credentials.json");
  std::string content((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(content, "{\"password\":\"demo1234\",\"username\":\"demo\"}\n");

  // The supervisor restarts both services; the new WebSocket service binds the same address.
  ASSERT_TRUE(station.process().wait_for(false, "Server state: public", 1, kStationLimit)) << station.process().out();
  ASSERT_TRUE(station.wait_listening(2)) << station.process().err();
  // The administrator's connection stays open with what it had.
  admin.send_text("still there");
  EXPECT_EQ(admin.read_text(), "Unknown message type");

#ifdef STORE_SIM_BIN
  {
    // A new connection logs in on its own with the new credentials file.
    WsClient operator_page(kWebSocketPort);
    operator_page.send_text("add_item,84-1008EA,EA,+3");
    EXPECT_EQ(operator_page.read_text(), "Successfully added item: 84-1008EA, unit: EA, qty: 3");
    operator_page.send_text("get_cart");
    EXPECT_NE(operator_page.read_text().find("84-1008EA"), std::string::npos);
    EXPECT_NE(sim.get("/__sim/cart?user=demo").find("84-1008EA"), std::string::npos);
  }
#endif

  EXPECT_EQ(station.stop(), 0);
  const auto out = station.process().out();
  const auto all = out + station.process().err();
  EXPECT_NE(out.find("Received WebSocket message: create_credentials,demo\n"), std::string::npos) << out;
  EXPECT_EQ(all.find("demo1234"), std::string::npos) << "the password reached the console";
  const auto created = out.find("Credentials file created!");
  const auto initiating = out.find("Initiating state transition to Public");
  ASSERT_NE(created, std::string::npos);
  ASSERT_NE(initiating, std::string::npos);
  EXPECT_LT(created, initiating);
  EXPECT_NE(out.find("Transitioning to new state: Public"), std::string::npos);
  EXPECT_EQ(station.process().err().find("error binding"), std::string::npos);
  // The new service took the address the old one had just let go: that is no wait to tell of.
  EXPECT_EQ(station.process().err().find("is in use"), std::string::npos) << station.process().err();
}

TEST(StationProcess, WebSocketPortHeldByAnotherProgramIsToldOnceAndTakenWhenFree) {
  const std::string in_use = "WebSocket port 127.0.0.1:3030 is in use; waiting for it to be free\n";
  // Another program's listening socket, kept from the station (close-on-exec, or on Windows not
  // inheritable) so that closing it here frees the port. On POSIX both set SO_REUSEADDR (the
  // holder to bind past connections of earlier tests in TIME_WAIT): a listening socket keeps the
  // station out all the same. Windows has no such wait, and there SO_REUSEADDR would let the port
  // be shared instead.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io);
  const boost::asio::ip::tcp::endpoint address(boost::asio::ip::address_v4::loopback(), kWebSocketPort);
  holder.open(address.protocol());
#ifdef _WIN32
  ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(holder.native_handle())), HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(holder.native_handle(), F_SETFD, FD_CLOEXEC);
  holder.set_option(boost::asio::socket_base::reuse_address(true));
#endif
  boost::system::error_code ec;
  holder.bind(address, ec);
  ASSERT_FALSE(ec) << ec.message();
  holder.listen(1);
  // At debug level each attempt to bind leaves a line.
  Station station(std::map<std::string, std::string>{{"KESTRION_LOG", "debug"}});
  ASSERT_TRUE(station.wait_for_err(in_use)) << station.process().err();
  // The front end is not held up by the wait.
  ASSERT_TRUE(station.process().wait_for(false, "configured to listen on", 1, kStationLimit)) << station.process().out();
  // Many more attempts to bind go by while the port stays taken...
  const std::string attempt = "127.0.0.1:3030 is in use; trying again";
  const std::size_t attempts_seen = test::ChildProcess::count(station.process().err(), attempt);
  ASSERT_TRUE(station.wait_for_err(attempt, attempts_seen + 10)) << station.process().err();
  EXPECT_EQ(test::ChildProcess::count(station.process().err(), in_use), 1u) << station.process().err();
  // ...and once it is free the service listens and answers.
  holder.close();
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  WsClient client(kWebSocketPort);
  client.send_text("x");
  EXPECT_EQ(client.read_text(), "Unknown message type");
  EXPECT_EQ(test::ChildProcess::count(station.process().err(), in_use), 1u) << station.process().err();
  EXPECT_EQ(station.process().err().find("error binding"), std::string::npos) << station.process().err();
  EXPECT_EQ(station.stop(), 0);
}

TEST(StationProcess, CredentialsPathThatIsNotTextClosesNewConnections) {
  // The program lives in a directory whose name is not text (POSIX: not valid UTF-8; Windows: an
  // unpaired surrogate), so the credentials file that the administrator creates beside it has a
  // path that cannot be shown as text.
  test::TempDir dir;
#ifdef _WIN32
  const auto odd = dir.path() / L"station-\xD800";
  std::error_code cannot_hold;
  if (!fs::create_directory(odd, cannot_hold)) {
    GTEST_SKIP() << "this file system cannot hold a name with an unpaired surrogate (Wine's cannot)";
  }
#else
  const auto odd = dir.path() / "station-\xff";
  fs::create_directory(odd);
#endif
  fs::copy_file(KESTRION_BIN, odd / "kestrion");
  test::ChildProcess::Options options;
  options.program = odd / "kestrion";
  // The journal beside such a program could not be opened either (its banner would come first on
  // every connection): it is kept in a folder with a plain name.
  options.set_env = {{"APP_server.http_domain", "127.0.0.1:" + std::to_string(free_port())},
                     {"APP_journal.path", (dir.path() / "kestrion.db").string()}};
  options.unset_env = {"CREDENTIALS_FILE"};
  options.working_dir = dir.path();
  options.output_dir = dir.path() / "output";
  test::ChildProcess station(options);
  ASSERT_TRUE(station.wait_for(true, "listening on http://127.0.0.1:3030", 1, kStationLimit)) << station.err();
  {
    WsClient admin(kWebSocketPort);
    admin.send_text("create_credentials,demo,demo1234");
    // The path in the reply is shown with a replacement character: text messages carry UTF-8.
    const auto reply = admin.read_text();
    EXPECT_EQ(reply.rfind("Successfully created credentials for user: demo.", 0), 0u) << reply;
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_NE(reply.find("station-\xef\xbf\xbd" + separator + "credentials.json"), std::string::npos) << reply;
    EXPECT_EQ(admin.read_text(), "State changed to Public");
  }
  ASSERT_TRUE(station.wait_for(true, "listening on http://127.0.0.1:3030", 2, kStationLimit)) << station.err();
  WsClient page(kWebSocketPort);
  EXPECT_THROW(page.read_text(), std::exception);  // closed without a reply
  EXPECT_TRUE(station.wait_for(true, "Invalid UTF-8 sequence in path", 1, kStationLimit)) << station.err();
  station.signal(SIGINT);
  EXPECT_EQ(station.wait(kStationLimit), 0);
}

TEST(StationProcess, CredentialsPathThatIsNotAFileEndsTheProgram) {
  test::TempDir elsewhere;
  const struct {
    std::string path;
  } cases[] = {{(elsewhere.path() / "missing.json").string()}, {elsewhere.path().string()}};
  for (const auto& c : cases) {
    Station station({{"CREDENTIALS_FILE", c.path}});
    EXPECT_EQ(station.process().wait(kStationLimit), 1) << c.path;
    EXPECT_NE(station.process().err().find("CREDENTIALS_FILE is not set to a valid file: " + c.path),
              std::string::npos)
        << station.process().err();
    EXPECT_EQ(station.process().err().find("Starting websocket service"), std::string::npos);
  }
}

#ifdef STORE_SIM_BIN
TEST(StationProcess, SharedSessionAddsItemsAndReadsTheCart) {
  test::StoreSimProcess sim;
  test::TempDir creds;
  std::ofstream(creds.path() / "credentials.json") << "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";
  Station station({{"CREDENTIALS_FILE", (creds.path() / "credentials.json").string()},
                   {"APP_store.base_url", sim.base_url()}});
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  WsClient a(kWebSocketPort), b(kWebSocketPort);
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"add_item,84-1008EA,EA,+3", "Successfully added item: 84-1008EA, unit: EA, qty: 3"},
      {"add_item,84-1009EA,CS,007", "Successfully added item: 84-1009EA, unit: CS, qty: 7"},
      {"add_item,22-4410BX,BX,0", "Invalid quantity"},
      {"add_item,22-4410BX,BX,4294967296", "Invalid quantity"},
  };
  for (const auto& c : cases) {
    a.send_text(c.request);
    EXPECT_EQ(a.read_text(), c.reply) << c.request;
  }
  b.send_text("get_cart,ignored");
  const auto cart = b.read_text();
  EXPECT_EQ(cart.front(), '{') << cart;
  EXPECT_NE(cart.find("84-1008EA"), std::string::npos) << cart;
  EXPECT_EQ(station.stop(), 0);
}
#endif

}  // namespace
}  // namespace kestrion::backend
