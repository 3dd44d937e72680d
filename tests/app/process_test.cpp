// The real kestrion executable as a process: start-up mode, Ctrl+C, exit status, and the front
// end's console lines as the station writes them.
#include "support/child_process.hpp"
#include "support/system_texts.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <fstream>

namespace {

using kestrion::test::ChildProcess;
using kestrion::test::TempDir;

namespace asio = boost::asio;
using asio::ip::tcp;

const tcp::endpoint kLoopback(asio::ip::address_v4::loopback(), 0);
constexpr unsigned short kWebSocketPort = 3030;  // the station's fixed WebSocket port

int free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, kLoopback, /*reuse_address=*/false);
  return probe.local_endpoint().port();
}

// A copy of the station in a fresh directory, so credentials.json never lands in the build tree.
struct Station {
  TempDir dir;
  std::filesystem::path exe;
  Station() {
    exe = dir.path() / "kestrion";
    std::filesystem::copy_file(KESTRION_BIN, exe);
  }
  ChildProcess start(std::map<std::string, std::string> env = {}) {
    env.emplace("APP_server.http_domain", "127.0.0.1:" + std::to_string(free_port()));
    return ChildProcess({exe.string(), {}, env, {"CREDENTIALS_FILE"}, dir.path(), dir.path() / "out"});
  }
};

TEST(StationProcess, StartsInAdminModeWithoutCredentialsAndStopsOnCtrlC) {
  Station station;
  auto p = station.start();
  ASSERT_TRUE(p.wait_for_output("Server state: admin\n")) << p.out() << p.err();
  EXPECT_EQ(p.out().rfind("Server state: admin\n", 0), 0u) << "first line";
  // Ctrl+C once both services have started.
  ASSERT_TRUE(p.wait_for(true, "Starting backend service with version", 1, std::chrono::seconds(30))) << p.err();
  ASSERT_TRUE(p.wait_for_output("configured to listen on")) << p.out();
  p.signal(SIGINT);
  auto status = p.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << p.err();
  auto out = p.out();
  auto ctrl_c = out.find("Received Ctrl+C, shutting down...\n");
  auto restart = out.find("Restarting tasks due to state change: Shutdown\n");
  ASSERT_NE(ctrl_c, std::string::npos) << out;
  ASSERT_NE(restart, std::string::npos) << out;
  EXPECT_LT(ctrl_c, restart);
  EXPECT_TRUE(out.ends_with("Shutting down system.\n")) << out;
  EXPECT_NE(p.err().find("INFO  kestrion::backend] Starting backend service with version 1.0.0"), std::string::npos)
      << p.err();
}

// Sends the requests on one connection, all at once, and reads until the answer that carries
// `last` has arrived. The front end names its address before it listens: connecting is retried
// for a while.
bool exchange(int port, const std::string& requests, const std::string& last) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    if (socket.is_open()) {
      socket.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    socket.connect(tcp::endpoint(kLoopback.address(), static_cast<unsigned short>(port)), ec);
  } while (ec == asio::error::connection_refused && std::chrono::steady_clock::now() < deadline);
  if (!ec) asio::write(socket, asio::buffer(requests), ec);
  std::string received;
  if (!ec) asio::read_until(socket, asio::dynamic_buffer(received), last, ec);
  return !ec;
}

// The route lines of a busy front end are written together, yet each appears without waiting
// for a later line, all in the order of the requests, and none is lost when Ctrl+C follows.
TEST(StationProcess, FrontEndLinesAppearAtOnceInOrderAndSurviveCtrlC) {
  Station station;
  int port = free_port();
  auto p = station.start({{"APP_server.http_domain", "127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(p.wait_for(true, "Starting backend service with version", 1, std::chrono::seconds(30))) << p.err();
  ASSERT_TRUE(p.wait_for_output("configured to listen on")) << p.out();

  // The served file is named in the system's form: admin\styles.css on Windows.
  const std::string admin = "Serving static file: admin" + std::string(1, std::filesystem::path::preferred_separator);
  ASSERT_TRUE(exchange(port, "GET /styles.css HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\n"));
  EXPECT_TRUE(p.wait_for_output(admin + "styles.css\n")) << p.out();

  constexpr int kRequests = 300;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET /missing-" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(exchange(port, requests, "Resource '/missing-" + std::to_string(kRequests - 1) + "' was not found."));
  p.signal(SIGINT);
  auto status = p.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << p.err();
  auto out = p.out();
  std::size_t at = out.find(admin + "styles.css\n");
  for (int i = 0; i < kRequests; ++i) {
    auto line = admin + "missing-" + std::to_string(i) + "\n";
    auto next = out.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << out;
    at = next + line.size();
  }
  EXPECT_LE(at, out.find("Received Ctrl+C, shutting down...\n")) << out;
}

TEST(StationProcess, CredentialsPathMeansPublicModeEvenWhenNothingIsThere) {
  Station station;
  auto missing = (station.dir.path() / "nowhere.json").string();
  auto p = station.start({{"CREDENTIALS_FILE", missing}});
  ASSERT_TRUE(p.wait_for_output("Server state: public\n")) << p.out() << p.err();
  // A path that is not a regular file then stops the backend, and with it the program.
  auto status = p.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_NE(p.err().find("CREDENTIALS_FILE is not set to a valid file: " + missing), std::string::npos) << p.err();
}

// A front end that cannot listen ends the program, and a script or service manager running the
// station learns so from the exit status; Ctrl+C (above) stays a clean end. The WebSocket
// service is stopped on the way out, also while it still waits for its own port (a second start
// of the station finds both ports taken).
TEST(StationProcess, FrontEndThatCannotListenEndsTheProgramWithAFailureStatus) {
  for (bool websocket_port_taken : {false, true}) {
    SCOPED_TRACE(websocket_port_taken ? "WebSocket port taken too" : "WebSocket port free");
    asio::io_context io;
    tcp::acceptor holder(io, kLoopback, /*reuse_address=*/false);
    const std::string taken = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());
    tcp::acceptor websocket_holder(io);
    if (websocket_port_taken) {
      websocket_holder.open(tcp::v4());
#ifndef _WIN32
      // Earlier tests' connections to the port may linger in TIME_WAIT; Linux still lets only
      // one socket listen. (On Windows the option would let the station share the port.)
      websocket_holder.set_option(asio::socket_base::reuse_address(true));
#endif
      websocket_holder.bind(tcp::endpoint(kLoopback.address(), kWebSocketPort));
      websocket_holder.listen();
    }

    Station station;
    auto p = station.start({{"APP_server.http_domain", taken}});
    auto status = p.wait();
    ASSERT_TRUE(status) << p.out() << p.err();
    EXPECT_EQ(*status, 1) << p.out() << p.err();
    EXPECT_NE(p.out().find("Frontend task exited."), std::string::npos) << p.out();
    EXPECT_NE(p.err().find("Failed to listen on " + taken), std::string::npos) << p.err();
  }
}

// Settings files that once crashed or exhausted the program are reported like any other bad file,
// and the program ends in an orderly way.
TEST(StationProcess, HostileYamlSettingsEndTheProgramWithASettingsError) {
  std::string laughs = "a0: &a0 [x,x,x,x,x,x,x,x,x,x]\n";
  for (int n = 1; n <= 8; ++n) {
    laughs += "a" + std::to_string(n) + ": &a" + std::to_string(n) + " [";
    for (int k = 0; k < 10; ++k) laughs += (k ? ",*a" : "*a") + std::to_string(n - 1);
    laughs += "]\n";
  }
  struct Case {
    std::string text;
    std::string cause;
  };
  const Case cases[] = {
      {"a: &a [*a]", "the alias *a refers to the node that contains it"},
      {laughs, "more than 5000 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Station station;
    std::ofstream(station.dir.path() / "config.yaml") << c.text;
    auto p = station.start();
    auto status = p.wait();
    ASSERT_TRUE(status) << p.out() << p.err();
    EXPECT_LT(*status, 128) << "ended by a signal";
    const std::string err = p.err();
    const auto file = kestrion::test::quoted_path(station.dir.path() / "config.yaml");
    EXPECT_NE(err.find("Failed to load configuration: configuration file " + file), std::string::npos) << err;
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    EXPECT_NE(p.out().find("Frontend task exited."), std::string::npos) << p.out();
  }
}

}  // namespace
