// The simulator as a program: TLS with its generated certificate, start-up failures, connections.
#include "store_sim/raw_socket.hpp"
#include "store_sim/sim_flow.hpp"
#include "support/store_sim_process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace kestrion::test {
namespace {

// Tests the simulator as a separate program, in two ways. StoreSimProcess keeps an instance
// running, which curl clients and raw connections then talk to over TLS or plain HTTP. For starts
// that must fail, run_sim runs the binary to its end and returns the exit code and the output in
// this struct. The start-up tests rely on the exit codes: 1 when the start itself fails, 2 when
// the options are refused with the usage text, 0 for help.
struct RunResult {
  // Stays -1 when the command could not be started, so it cannot be mistaken for a real exit code.
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs the simulator to its end (for start-up failures), in the shell's quoting.
RunResult run_sim(const std::string& args) {
  RunResult r;
  // Only the program's path is quoted here. The arguments reach the shell as they are, so callers
  // must quote paths themselves. Redirecting stderr is needed because popen captures stdout alone.
  const std::string command = std::string("'") + STORE_SIM_BIN + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  // Each read takes at most 511 characters; a longer line arrives in pieces that are joined again
  // in the output.
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) r.output += buf.data();
  // pclose waits for the command and returns a wait status, not the exit code, which is valid only
  // after a normal exit.
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(StoreSimTls, ServesHttpsWithTheGeneratedCertificate) {
  StoreSimProcess sim{StoreSimOptions{.tls = true}};
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(sim.base_url().rfind("https://127.0.0.1:", 0), 0u) << sim.base_url();
  ASSERT_FALSE(sim.ca_file().empty());
  for (const char* file : {"ca.pem", "server.pem", "server.key"}) {
    EXPECT_TRUE(std::filesystem::exists(sim.dir() / "tls" / file)) << file;
  }
  const auto key_perms = std::filesystem::status(sim.dir() / "tls" / "server.key").permissions();
  // No permission bit for group or others may be set on the private key; the owner's bits are left
  // open.
  EXPECT_EQ(key_perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);

  SimClient client{sim.base_url(), sim.ca_file()};
  Reply page = client.get("/login");
  ASSERT_EQ(page.status, 200) << curl_easy_strerror(client.last_error());
  for (const char* name : {"JSESSIONID", "ROUTEID"}) {
    const auto line = page.set_cookie(name);
    ASSERT_TRUE(line) << name;
    EXPECT_NE(line->find("; Secure"), std::string::npos) << *line;
    EXPECT_NE(line->find("; HttpOnly"), std::string::npos) << *line;
  }
  const std::string token = log_in(client);
  EXPECT_EQ(client.post("/cart/addIndividualList", add_form("84-1008EA", "EA", "1", token)).status, 200);

  // The certificate names localhost as well as 127.0.0.1.
  const std::string port = sim.base_url().substr(sim.base_url().rfind(':'));
  SimClient by_name{"https://localhost" + port, sim.ca_file()};
  EXPECT_EQ(by_name.get("/").status, 200) << curl_easy_strerror(by_name.last_error());

  // Without the test CA the certificate is not trusted.
  SimClient untrusting{sim.base_url()};
  // Status -1 means that no HTTP reply came; the curl code below pins the cause to certificate
  // checking.
  EXPECT_EQ(untrusting.get("/login").status, -1);
  EXPECT_EQ(untrusting.last_error(), CURLE_PEER_FAILED_VERIFICATION);
}

TEST(StoreSimTls, ReusesCertificateFilesItFindsInTheDirectory) {
  StoreSimProcess first{StoreSimOptions{.tls = true}};
  const auto tls_dir = first.dir() / "tls";
  StoreSimProcess second{StoreSimOptions{.extra_args = {"--tls-dir", tls_dir.string()}}};
  // Calls the second instance while trusting the first one's CA file, so a 200 means that the
  // second presents a certificate this CA vouches for.
  SimClient client{second.base_url(), first.ca_file()};
  EXPECT_EQ(client.get("/").status, 200) << curl_easy_strerror(client.last_error());
}

TEST(StoreSimStartup, ReportsAPortInUse) {
  StoreSimProcess running;
  // The running instance holds the port, so it has to live until run_sim has returned.
  const RunResult r = run_sim("--port " + std::to_string(port_of(running.base_url())));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot listen on 127.0.0.1:" + std::to_string(port_of(running.base_url()))), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("in use"), std::string::npos) << r.output;
}

TEST(StoreSimStartup, ReportsAnUnreadableCertificate) {
  StoreSimProcess scratch;  // only for its temporary directory
  const auto dir = scratch.dir() / "bad-tls";
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // simulator reads it.
  std::ofstream(dir / "server.pem") << "not a certificate\n";
  std::ofstream(dir / "server.key") << "not a key\n";
  // Port 0 lets the system pick a free port, which leaves the certificate as the reason for the
  // failure.
  const RunResult bad = run_sim("--port 0 --tls-dir '" + dir.string() + "'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("cannot read certificate"), std::string::npos) << bad.output;

  const auto half = scratch.dir() / "half-tls";
  std::filesystem::create_directories(half);
  // A certificate without its key must be reported, not completed or replaced with a generated
  // pair.
  std::ofstream(half / "server.pem") << "x\n";
  const RunResult partial = run_sim("--port 0 --tls-dir '" + half.string() + "'");
  EXPECT_EQ(partial.status, 1);
  EXPECT_NE(partial.output.find("without"), std::string::npos) << partial.output;
}

TEST(StoreSimStartup, RefusesBadOptions) {
  // Missing values, a port above 65535, a port that is not a number, an unknown option, a page
  // path without its leading slash and an unknown choice. If one were accepted, the simulator
  // would start serving and run_sim would not return.
  for (const char* args : {"--port", "--port 70000", "--port x1", "--frobnicate", "--token-page p/1",
                           "--unknown-codes", "--unknown-codes keep"}) {
    SCOPED_TRACE(args);
    const RunResult r = run_sim(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("Usage: store_sim"), std::string::npos) << r.output;
  }
  EXPECT_EQ(run_sim("--help").status, 0);
}

TEST(StoreSimStartup, ReadsACatalogueFile) {
  StoreSimProcess scratch;
  const auto file = scratch.dir() / "catalogue.json";
  std::ofstream(file) << R"([{"code":"10-0001EA","name":"Test Swab","manufacturer":"Pellworth","units":[{"unit":"EA","price":1.25}]}])";
  // The token page is pointed at the one product that this catalogue lists.
  StoreSimProcess sim{StoreSimOptions{.extra_args = {"--catalogue", file.string(), "--token-page", "/p/10-0001EA"}}};
  SimClient client{sim.base_url()};
  const std::string token = log_in(client);
  ASSERT_FALSE(token.empty());
  ASSERT_EQ(client.post("/cart/addIndividualList", add_form("10-0001EA", "EA", "4", token)).status, 200);
  HtmlDocument doc(client.get("/cart").body);
  // at(0) throws when nothing matches, so a missing element fails the test instead of reading past
  // the end.
  EXPECT_EQ(HtmlDocument::text(doc.select(".item__name.product-name").at(0)), "Test Swab");
  // Four units at 1.25 make 5.00, so the price comes from the file as well as the name.
  EXPECT_EQ(HtmlDocument::text(doc.select(".cart__top--amount").at(0)), "$5.00");

  std::ofstream(scratch.dir() / "broken.json") << R"([{"code":"1"}])";
  // The entry has a code but no name, manufacturer or units, so the start must end with exit code
  // 1.
  const RunResult r = run_sim("--port 0 --catalogue '" + (scratch.dir() / "broken.json").string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("catalogue"), std::string::npos) << r.output;
}

TEST(StoreSimConnections, KeepsConnectionsAliveAndServesThemConcurrently) {
  StoreSimProcess sim;
  SimClient client{sim.base_url()};
  client.get("/login");
  client.get("/p/84-1008EA");
  // Counts the connections opened for the latest request only; the first request had to open one.
  EXPECT_EQ(client.last_new_connections(), 0) << "the second request should reuse the connection";

  // A connection stuck halfway through its request does not hold up another one.
  RawConnection stalled(port_of(sim.base_url()));
  // The blank line that ends the headers is left out, so the server has to keep waiting for the
  // rest.
  stalled.send("GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  SimClient other{sim.base_url()};
  EXPECT_EQ(other.get("/").status, 200);
  // Completes the stalled request, which must then be answered normally on the same connection.
  stalled.send("\r\n");
  EXPECT_NE(stalled.read_until("</html>").find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST(StoreSimConnections, AnswersHeadWithoutBodyAndGarbageWith400) {
  StoreSimProcess sim;
  RawConnection head(port_of(sim.base_url()));
  head.send("HEAD /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The marker cannot occur, so this reads until the server closes, as the request asked. Anything
  // sent after the headers would therefore be in the reply.
  const std::string reply = head.read_until("never appears", 20000);
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos);
  // The length is still announced although no body follows.
  EXPECT_NE(reply.find("Content-Length: "), std::string::npos);
  EXPECT_EQ(reply.find("<html"), std::string::npos);

  RawConnection garbage(port_of(sim.base_url()));
  garbage.send("THIS IS NOT HTTP\r\n\r\n");
  EXPECT_NE(garbage.read_until("\r\n\r\n").find("400 Bad Request"), std::string::npos);
}

TEST(StoreSimConnections, AnswersExpectContinueBeforeTheBody) {
  StoreSimProcess sim;
  RawConnection conn(port_of(sim.base_url()));
  // The headers announce 11 bytes, the length of the body sent later, but hold it back until the
  // server says to go on.
  conn.send("POST /cart/addIndividualList HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 11\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer must come while the body is still unsent; a server that waited for the body
  // first would leave both sides waiting.
  EXPECT_NE(conn.read_until("\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
  conn.send("CSRFToken=x");
  // The first read has already taken the 100 answer, so this sees the final one, a refusal because
  // the token is made up.
  EXPECT_NE(conn.read_until("Forbidden").find("HTTP/1.1 403"), std::string::npos);
}

}  // namespace
}  // namespace kestrion::test
