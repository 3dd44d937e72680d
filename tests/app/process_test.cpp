// The real kestrion executable as a process: start-up mode, Ctrl+C, exit status, and the front
// end's console lines as the station writes them.
#include "support/child_process.hpp"
#include "support/system_texts.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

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
  ChildProcess start(std::map<std::string, std::string> env = {}, bool input_pipe = false) {
    env.emplace("APP_server.http_domain", "127.0.0.1:" + std::to_string(free_port()));
    return ChildProcess({exe.string(), {}, env, {"CREDENTIALS_FILE"}, dir.path(), dir.path() / "out", input_pipe});
  }
  // The settings that make the station open its page "in the browser" through the stand-in,
  // which writes the addresses into opened.txt here.
  static std::map<std::string, std::string> browser_recorded(std::map<std::string, std::string> env) {
    env["APP_station.open_browser"] = "true";
    env["KESTRION_BROWSER_OPENER"] = BROWSER_STAND_IN_BIN;
    return env;
  }
  std::string opened() const {
    std::ifstream in(dir.path() / "opened.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until opened.txt holds `text` (the stand-in runs on its own, after the station has
  // started it).
  bool wait_opened(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (opened() != text) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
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
  ASSERT_TRUE(exchange(port, "GET /styles.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "\r\n\r\n"));
  EXPECT_TRUE(p.wait_for_output(admin + "styles.css\n")) << p.out();

  constexpr int kRequests = 300;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET /missing-" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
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

// A service manager's SIGTERM, and on Windows the console window closing (the same event that
// logoff and shutdown send), take the orderly stop of Ctrl+C and end with status 0.
TEST(StationProcess, StopRequestEndsTheStationLikeCtrlC) {
  Station station;
  auto p = station.start();
  ASSERT_TRUE(p.wait_for(true, "Starting backend service with version", 1, std::chrono::seconds(30))) << p.err();
  ASSERT_TRUE(p.wait_for_output("configured to listen on")) << p.out();
  p.signal(SIGTERM);
  auto status = p.wait();
  ASSERT_TRUE(status) << p.out();
  EXPECT_EQ(*status, 0) << p.out() << p.err();
  const auto out = p.out();
  const auto stop = out.find("Received a stop request, shutting down...\n");
  ASSERT_NE(stop, std::string::npos) << out;
  const auto restart = out.find("Restarting tasks due to state change: Shutdown\n");
  ASSERT_NE(restart, std::string::npos) << out;
  EXPECT_LT(stop, restart);
  EXPECT_EQ(ChildProcess::count(out, "shutting down..."), 1u) << out;
  EXPECT_TRUE(out.ends_with("Shutting down system.\n")) << out;
}

TEST(StationProcess, OpensItsPageInTheBrowserOnceItListensWhenAsked) {
  Station station;
  const int port = free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto p = station.start(Station::browser_recorded({{"APP_server.http_domain", "127.0.0.1:" + std::to_string(port)}}));
  EXPECT_TRUE(station.wait_opened(url + "\n")) << station.opened() << p.err();
  // The page is there by the time the browser asks for it.
  EXPECT_TRUE(exchange(port, "GET /healthcheck HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "OK"));
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(station.opened(), url + "\n");
}

// A second start (a second double click) while a station serves shows the running one and
// ends well, leaving the first alone.
TEST(StationProcess, SecondStartShowsTheRunningStationAndEndsWithStatusZero) {
  const int port = free_port();
  const std::string domain = "127.0.0.1:" + std::to_string(port);
  const std::string url = "http://" + domain;
  Station first;
  auto running = first.start({{"APP_server.http_domain", domain}});
  ASSERT_TRUE(running.wait_for(true, "listening on http://127.0.0.1:3030", 1, std::chrono::seconds(30)))
      << running.err();
  ASSERT_TRUE(exchange(port, "GET /healthcheck HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "OK"));
  const auto first_out = running.out();

  struct Case {
    bool open_browser;
    std::string line;
    std::string opened;
  } cases[] = {
      {true, "Kestrion is already running at " + url + "; opening it in the browser.\n", url + "\n"},
      {false, "Kestrion is already running at " + url + ".\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Station second;
    auto env = Station::browser_recorded({{"APP_server.http_domain", domain}});
    env["APP_station.open_browser"] = c.open_browser ? "true" : "false";
    auto again = second.start(env);
    auto status = again.wait();
    ASSERT_TRUE(status) << again.out() << again.err();
    EXPECT_EQ(*status, 0) << again.out() << again.err();
    EXPECT_EQ(again.out(), c.line);
    if (c.open_browser) {
      EXPECT_TRUE(second.wait_opened(c.opened)) << second.opened();
    }
    EXPECT_EQ(second.opened(), c.opened);
  }

  // The first station serves on as before and still stops cleanly.
  EXPECT_FALSE(running.wait(std::chrono::milliseconds(0)));
  EXPECT_TRUE(exchange(port, "GET /healthcheck HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "OK"));
  EXPECT_EQ(running.out().substr(0, first_out.size()), first_out);
  running.signal(SIGINT);
  EXPECT_EQ(running.wait(), 0) << running.out();
}

// Only the station's own answer counts: a port held by another web server still fails the start.
TEST(StationProcess, PortHeldByAnotherWebServerStillFailsTheStart) {
  asio::io_context io;
  tcp::acceptor holder(io, kLoopback, /*reuse_address=*/false);
  const std::string taken = "127.0.0.1:" + std::to_string(holder.local_endpoint().port());
  // Answers the health check as any web server might, without being a station.
  std::thread impostor([&] {
    boost::system::error_code ec;
    tcp::socket peer(io);
    holder.accept(peer, ec);
    if (ec) return;
    std::string request;
    asio::read_until(peer, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    asio::write(peer, asio::buffer(std::string("HTTP/1.1 200 OK\r\nServer: other\r\nContent-Length: 2\r\n\r\nOK")), ec);
  });

  Station station;
  auto p = station.start(Station::browser_recorded({{"APP_server.http_domain", taken}}));
  auto status = p.wait();
  holder.close();
  impostor.join();
  ASSERT_TRUE(status) << p.out() << p.err();
  EXPECT_EQ(*status, 1) << p.out() << p.err();
  EXPECT_EQ(p.out().find("already running"), std::string::npos) << p.out();
  EXPECT_NE(p.err().find("Failed to listen on " + taken), std::string::npos) << p.err();
  EXPECT_EQ(station.opened(), "");
}

// A failed start in a console window of its own (a double click on Windows) keeps the window
// until Enter, with the reason on it; elsewhere the program ends at once.
TEST(StationProcess, FailedStartKeepsItsOwnConsoleWindowUntilEnter) {
  Station station;
  std::ofstream(station.dir.path() / "config.toml") << "[server\n";
  auto p = station.start({}, /*input_pipe=*/true);
  const std::string reason = "Kestrion stopped: Failed to load configuration: configuration file ";
#ifdef _WIN32
  ASSERT_TRUE(p.wait_for(true, "Press Enter to close this window.\n", 1, std::chrono::seconds(30))) << p.err();
  EXPECT_FALSE(p.wait(std::chrono::milliseconds(0))) << "ended without waiting for Enter";
  EXPECT_NE(p.err().find(reason), std::string::npos) << p.err();
  p.write_input("\r\n");
#endif
  auto status = p.wait();
  ASSERT_TRUE(status) << p.err();
  EXPECT_EQ(*status, 1) << p.err();
#ifndef _WIN32
  EXPECT_EQ(p.err().find("Press Enter"), std::string::npos) << p.err();
#endif
}

}  // namespace
