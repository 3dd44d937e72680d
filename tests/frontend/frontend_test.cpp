// The front end over real sockets on 127.0.0.1: the HTTP server with both page sets, HEAD, the
// not-found text, 422, "..", barcode files before and after a sheet, content types and
// keep-alive; then run_frontend itself with its settings, notices, bind failure and stop signal.
#include "app/errors.hpp"
#include "app/latest_sheet_dir.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "app/stop_signal.hpp"
#include "frontend/frontend.hpp"
#include "frontend/http_server.hpp"
#include "support/environment.hpp"
#include "support/output_capture.hpp"
#include "support/system_texts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace kestrion::frontend {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Upper bound for each wait on a future and for the health poll. These waits return as soon as the
// thing happens, so a passing run does not spend it; only a hung server does.
constexpr auto kGenerous = 60s;

// Binary mode keeps CR and LF as they are on disk, so a page or image compares byte for byte with
// the answer. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// SOURCE_DIR comes from the build. Expected pages are read from the source tree at test time, so
// an edit to a page needs no change here.
std::string source_file(const std::string& relative) { return read_file(fs::path(SOURCE_DIR) / relative); }

// Replaces a file of the same name. The stream closes when the function returns, so the bytes are
// written out before a request can ask for them.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Connections curl had to open for this one request: 1 for a fresh connection, 0 when the
  // previous one was reused.
  long new_connections = 0;
  // Tells an absent header from an empty one; header() gives "" for both, so a test for absence
  // must use this.
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A blocking HTTP client on one curl handle, so that consecutive requests reuse the connection.
class Client {
 public:
  explicit Client(unsigned short port) : port_(port), handle_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(handle_); }

  Reply request(const std::string& method, const std::string& target) {
    Reply reply;
    // Reset clears the options of the previous request but keeps the handle's open connections.
    // Without it NOBODY from a HEAD would carry over to the next GET; with a new handle instead,
    // the keep-alive test could not see any reuse.
    curl_easy_reset(handle_);
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + target;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_PATH_AS_IS, 1L);  // send ".." as written
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 60L);
    // HEAD needs NOBODY, since a mere change of verb would leave curl waiting for a body that
    // never comes. POSTFIELDS turns the request into a POST with a six-byte form body. GET is the
    // default after the reset, and other methods, such as PUT and DELETE, only change the verb and
    // send no body.
    if (method == "HEAD") {
      curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, "code=1");
    } else if (method != "GET") {
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Client::on_body);
    // The callbacks write straight into the local reply. That holds because curl_easy_perform
    // blocks until the transfer is over.
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Client::on_header);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &reply.headers);
    CURLcode rc = curl_easy_perform(handle_);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // When no response arrives the status is 0, so the caller's own checks fail as well.
    EXPECT_EQ(rc, CURLE_OK) << method << " " << target << ": " << curl_easy_strerror(rc);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &reply.new_connections);
    return reply;
  }

 private:
  static size_t on_body(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    // curl takes any count other than the full size as a write error and aborts the transfer.
    return size * n;
  }
  // curl calls this once for each line of the head, including the status line and the closing
  // blank line; those two have no colon and are skipped. "Content-Type: image/png\r\n" is stored
  // as "content-type" with the value "image/png". A name sent twice keeps its last value.
  static size_t on_header(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // For a value of nothing but line-end characters find_last_not_of gives npos, and npos + 1
      // wraps to 0, so the whole value is erased and "" is stored.
      value.erase(value.find_last_not_of("\r\n ") + 1);
      (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * n;
  }

  unsigned short port_;
  CURL* handle_;
};

// Runs the server until it ends by itself or the stop signal comes, whichever is first; the ||
// operator cancels the loser. The server and the promise are held by reference, so their owner
// must wait for this coroutine to end before it destroys them.
asio::awaitable<void> serve_until_stopped(HttpServer& server, app::StopSubscription stop,
                                          std::promise<unsigned short>& listening) {
  // The endpoint asked for has port 0, so the real port is known only once the server listens. The
  // callback hands it to the thread waiting on the promise.
  auto outcome = co_await (server.run([&](const tcp::endpoint& e) { listening.set_value(e.port()); }) ||
                           stop.recv());
  // Index 0 means that run() ended before any stop. Its error goes into the promise, so the
  // waiting constructor throws at once with the message instead of sitting out the full timeout.
  if (outcome.index() == 0 && !std::get<0>(outcome)) {
    listening.set_exception(std::make_exception_ptr(std::runtime_error(std::get<0>(outcome).error().message)));
  }
  server.close();
}

// An HttpServer on 127.0.0.1 with a free port, recording the console lines of its routes.
class Served {
 public:
  Served(app::Runtime& runtime, std::string mode)
      : server_(std::move(mode), tcp::endpoint(asio::ip::address_v4::loopback(), 0),
                [this](std::string_view line) {
                  // Routes report their lines from the runtime's threads while the test thread
                  // reads them, so both sides take the mutex.
                  std::lock_guard lock(mutex_);
                  notices_.emplace_back(line);
                }) {
    EXPECT_TRUE(server_.prepare().ok());
    auto listening_future = listening_.get_future();
    // The coroutine starts only here, in the constructor's body, when every member it refers to
    // already exists. The strand keeps its steps from running at the same time on two workers. The
    // handler sets done_ even if the coroutine threw, so the destructor is not left waiting.
    asio::co_spawn(asio::make_strand(runtime.workers()), serve_until_stopped(server_, stop_.subscribe(), listening_),
                   [this](std::exception_ptr) { done_.set_value(); });
    if (listening_future.wait_for(kGenerous) != std::future_status::ready) throw std::runtime_error("no listener");
    // Gives the bound port, or rethrows the listen error that serve_until_stopped stored.
    port_ = listening_future.get();
  }
  // Stops the server and waits until the coroutine has ended, because it still uses server_ and
  // listening_. After this the listener is closed, which the stop test relies on.
  ~Served() {
    stop_.send();
    done_.get_future().wait_for(kGenerous);
  }

  unsigned short port() const { return port_; }
  // Hands over the lines gathered so far and leaves the list empty, so each call returns only what
  // was reported since the last one. A call whose result is dropped clears the lines of earlier
  // requests.
  std::vector<std::string> take_notices() {
    std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
  }

 private:
  // The mutex and the list come before server_ because its callback uses them: members are
  // destroyed in reverse order, so both outlive the server.
  std::mutex mutex_;
  std::vector<std::string> notices_;
  HttpServer server_;
  app::StopSender stop_;
  std::promise<unsigned short> listening_;
  std::promise<void> done_;
  unsigned short port_ = 0;
};

class FrontendServer : public ::testing::Test {
 protected:
  // A fresh runtime for each test. As a fixture member it outlives the Served objects in the test
  // body, whose destructors need its workers to finish the coroutine.
  app::Runtime runtime_{2, 2};
};

struct Case {
  std::string method;
  std::string target;
  long status;
  std::string content_type;  // "" when the header must be absent
  std::string body;          // "file:<path>" for a page file, "" for an empty body
};

// Sends one request and compares the answer with the row. The error page for 422 is not fixed word
// for word, so its body only has to mention the number, and a HEAD of it has no length check.
void check(Client& client, const Case& c) {
  SCOPED_TRACE(c.method + " " + c.target);
  auto reply = client.request(c.method, c.target);
  EXPECT_EQ(reply.status, c.status);
  if (c.content_type.empty()) {
    EXPECT_FALSE(reply.has("content-type")) << reply.header("content-type");
  } else {
    EXPECT_EQ(reply.header("content-type"), c.content_type);
  }
  // "file:" is five characters, so "file:public/index.html" reads public/index.html from the
  // source tree. Any other text is the expected body itself.
  std::string expected = c.body.starts_with("file:") ? source_file(c.body.substr(5)) : c.body;
  // A HEAD answer must have no body yet announce the length that the same GET would have, so the
  // row still names the full body.
  if (c.method == "HEAD") {
    EXPECT_EQ(reply.body, "");
    if (c.status != 422) {
      EXPECT_EQ(reply.header("content-length"), std::to_string(expected.size()));
    }
  } else if (c.status == 422) {
    EXPECT_NE(reply.body.find("422"), std::string::npos);
  } else {
    EXPECT_EQ(reply.body, expected);
    EXPECT_EQ(reply.header("content-length"), std::to_string(expected.size()));
  }
}

const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";

// The page sets are kept apart: /scripts.js and /done.gif belong to the operator pages and must be
// unknown here, just as /admin-scripts.js must be in public mode.
TEST_F(FrontendServer, AdminModeServesTheAdministratorPages) {
  Served served(runtime_, "admin");
  Client client(served.port());
  const std::vector<Case> cases{
      {"GET", "/", 200, kHtml, "file:admin/index.html"},
      {"GET", "/index.html", 200, kHtml, "file:admin/index.html"},
      {"GET", "/admin-scripts.js", 200, "text/javascript", "file:admin/admin-scripts.js"},
      {"GET", "/styles.css", 200, "text/css; charset=utf-8", "file:admin/styles.css"},
      {"GET", "/Kestrion-Icon.png", 200, "image/png", "file:admin/Kestrion-Icon.png"},
      {"GET", "/scripts.js", 404, kText, "Resource '/scripts.js' was not found."},
      {"GET", "/done.gif", 404, kText, "Resource '/done.gif' was not found."},
      {"GET", "/healthcheck", 200, kText, "OK"},
  };
  for (const auto& c : cases) check(client, c);
}

TEST_F(FrontendServer, PublicModeServesTheOperatorPages) {
  Served served(runtime_, "public");
  Client client(served.port());
  const std::vector<Case> cases{
      {"GET", "/", 200, kHtml, "file:public/index.html"},
      {"GET", "/index.html", 200, kHtml, "file:public/index.html"},
      {"GET", "/scripts.js", 200, "text/javascript", "file:public/scripts.js"},
      {"GET", "/styles.css", 200, "text/css; charset=utf-8", "file:public/styles.css"},
      {"GET", "/Kestrion-Icon.png", 200, "image/png", "file:public/Kestrion-Icon.png"},
      {"GET", "/done.gif", 200, "application/octet-stream", "file:public/done.gif"},
      {"GET", "/admin-scripts.js", 404, kText, "Resource '/admin-scripts.js' was not found."},
      {"GET", "/healthcheck", 200, kText, "OK"},
      {"HEAD", "/healthcheck", 200, kText, "OK"},
      {"HEAD", "/", 200, kHtml, "file:public/index.html"},
      {"HEAD", "/done.gif", 200, "application/octet-stream", "file:public/done.gif"},
      {"HEAD", "/missing", 404, kText, "Resource '/missing' was not found."},
      {"GET", "/missing.js?v=2&x=%20y", 404, kText, "Resource '/missing.js?v=2&x=%20y' was not found."},
      {"GET", "/healthcheck/", 404, kText, "Resource '/healthcheck/' was not found."},
      {"POST", "/", 404, kText, "Resource '/' was not found."},
      {"POST", "/healthcheck?q=1", 404, kText, "Resource '/healthcheck?q=1' was not found."},
      {"DELETE", "/index.html", 404, kText, "Resource '/index.html' was not found."},
      {"PUT", "/barcodes/a/b.png", 404, kText, "Resource '/barcodes/a/b.png' was not found."},
      {"GET", "/.hidden", 422, kHtml, ""},
      {"GET", "/a/.git/config", 422, kHtml, ""},
      {"GET", "/%2e/index.html", 422, kHtml, ""},
      {"GET", "/public%2Findex.html", 422, kHtml, ""},
      {"HEAD", "/.hidden", 422, kHtml, ""},
      {"GET", "/x/../index.html", 200, kHtml, "file:public/index.html"},
      {"GET", "/%2E%2E/%2e%2e/index.html", 200, kHtml, "file:public/index.html"},
      {"GET", "/../../../etc/passwd", 404, kText, "Resource '/../../../etc/passwd' was not found."},
      {"GET", "/../admin/index.html", 404, kText, "Resource '/../admin/index.html' was not found."},
      {"GET", "/INDEX.HTML", 404, kText, "Resource '/INDEX.HTML' was not found."},
  };
  for (const auto& c : cases) check(client, c);
}

TEST_F(FrontendServer, StaticRouteNamesEachServedFileOnTheConsole) {
  Served served(runtime_, "public");
  Client client(served.port());
  // On Windows preferred_separator is a wide character, so it is cast before it joins a narrow
  // string.
  const char sep = static_cast<char>(fs::path::preferred_separator);
  client.request("GET", "/");
  client.request("GET", "/styles.css");
  client.request("GET", "/x/../nope.png");
  client.request("GET", "/.hidden");
  // Four requests give two lines. "/" does not report a file and the hidden path is refused before
  // the report, while nope.png is named although it does not exist, with the "x/.." already
  // resolved.
  EXPECT_EQ(served.take_notices(), (std::vector<std::string>{
                                        std::string("Serving static file: public") + sep + "styles.css",
                                        std::string("Serving static file: public") + sep + "nope.png",
                                    }));
}

// Only the first request may open a connection. A 404, a HEAD and a POST with a body follow on the
// same one, which works only if the server reads the whole request body and sends no body after
// the HEAD; otherwise leftover bytes would spoil the next exchange.
TEST_F(FrontendServer, KeepsTheConnectionAlive) {
  Served served(runtime_, "public");
  Client client(served.port());
  EXPECT_EQ(client.request("GET", "/healthcheck").new_connections, 1);
  EXPECT_EQ(client.request("GET", "/").new_connections, 0);
  EXPECT_EQ(client.request("GET", "/missing").new_connections, 0);
  EXPECT_EQ(client.request("HEAD", "/done.gif").new_connections, 0);
  EXPECT_EQ(client.request("POST", "/").new_connections, 0);
  EXPECT_EQ(client.request("GET", "/healthcheck").status, 200);
}

// The head of each answer as it goes over the wire: status line, the fixed headers, the length
// and what the connection does next; read with a plain socket so that nothing is normalised.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  // Sends `request` and returns the head of the answer (up to the blank line) and its body.
  std::pair<std::string, std::string> exchange(const std::string& request, bool head_only = false) {
    asio::write(socket_, asio::buffer(request));
    boost::system::error_code ec;
    // read_until may take in more than the head. It returns the offset just past the blank line,
    // and whatever follows stays in pending_ as the start of the body.
    auto end = asio::read_until(socket_, asio::dynamic_buffer(pending_), "\r\n\r\n", ec);
    // A connection that ends before the blank line gives two empty strings, which then fail the
    // caller's check of the status line.
    if (ec) return {};
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end);
    std::size_t length = 0;
    auto at = head.find("\r\nContent-Length: ");
    // 18 is the length of the searched text: CR and LF, the 14 letters and hyphen of the name, the
    // colon and the blank. The search is case-sensitive on purpose, as the head is checked exactly
    // as sent.
    if (at != std::string::npos) length = std::stoul(head.substr(at + 18));
    // A HEAD answer announces a length but sends no such bytes; reading for them would block for
    // good.
    if (head_only) length = 0;
    // Only the missing part is read. If the two bytes of "OK" came along with the head, nothing
    // more is awaited.
    if (pending_.size() < length) {
      asio::read(socket_, asio::dynamic_buffer(pending_), asio::transfer_exactly(length - pending_.size()), ec);
    }
    std::string body = pending_.substr(0, length);
    pending_.erase(0, length);
    return {head, body};
  }
  // True when the server has closed its side.
  bool closed_by_server() {
    // Blocks until a byte or the end of the stream arrives, with no time limit. Call it only after
    // the answer has been read in full and when the server is expected to close; a reset does not
    // count as a clean end.
    char byte;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string pending_;
};

// The line ends on both sides make it a whole-line match, so "Content-Length: 2" does not match a
// length of 20. The last header matches too, since the head includes the blank line; the status
// line cannot, as nothing precedes it.
bool has_line(const std::string& head, const std::string& line) {
  return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST_F(FrontendServer, AnswerHeadsCarryTheFixedHeadersAndTheConnectionState) {
  Served served(runtime_, "public");
  {
    RawConnection c(served.port());
    auto [head, body] = c.exchange("GET /healthcheck HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    for (const auto* line : {"Server: Kestrion", "X-Content-Type-Options: nosniff", "X-Frame-Options: SAMEORIGIN",
                             "Content-Type: text/plain; charset=utf-8", "Content-Length: 2"}) {
      EXPECT_TRUE(has_line(head, line)) << line << "\n" << head;
    }
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
    // HTTP/1.1 connections stay open by default, so the server says nothing about it. The next
    // exchanges use the same socket and thereby show that it, and the 422 after it, left the
    // connection usable.
    EXPECT_EQ(head.find("Connection:"), std::string::npos) << head;
    EXPECT_EQ(body, "OK");

    std::tie(head, body) = c.exchange("HEAD /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 404 Not Found\r\n")) << head;
    EXPECT_TRUE(has_line(head, "Content-Length: " + std::to_string(std::string("Resource '/missing' was not found.").size())))
        << head;

    std::tie(head, body) = c.exchange("GET /.hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 422 Unprocessable Entity\r\n")) << head;
    EXPECT_TRUE(has_line(head, "Content-Type: text/html; charset=utf-8")) << head;
    EXPECT_NE(body.find("<title>422 Unprocessable Entity</title>"), std::string::npos) << body;

    // Has to be the last exchange on this socket, since it asks the server to close it.
    std::tie(head, body) = c.exchange("GET /healthcheck HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(has_line(head, "Connection: close")) << head;
    EXPECT_EQ(body, "OK");
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    // An HTTP/1.0 client keeps the connection only when asked, and is told so.
    RawConnection c(served.port());
    auto [head, body] = c.exchange("GET /healthcheck HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_TRUE(has_line(head, "Connection: keep-alive")) << head;
    std::tie(head, body) = c.exchange("GET /healthcheck HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(has_line(head, "Connection: close")) << head;
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    // A request that cannot be read is answered with its status, then the connection closes.
    RawConnection c(served.port());
    // A header line without a colon cannot be parsed.
    auto [head, body] = c.exchange("GET / HTTP/1.1\r\nBad Header\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 400 Bad Request\r\n")) << head;
    EXPECT_TRUE(has_line(head, "Connection: close")) << head;
    EXPECT_NE(body.find("400 Bad Request"), std::string::npos) << body;
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    RawConnection c(served.port());
    auto [head, body] = c.exchange("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << head;
  }
}

// One sheet directory with the kinds of files a sheet holds, and a few that it does not.
struct Sheet {
  fs::path dir;
  // The constructor is given the length of the first part, 8 bytes, and 300 more follow. The CR,
  // LF and high bytes in it would show any newline or text conversion on the way.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x7f');
  std::string html = "<!DOCTYPE html><title>sheet</title><img src=\"qrcode_0.png\">";
  std::string large;

  explicit Sheet(const std::string& name) {
    std::random_device rd;
    // The random number keeps test runs that share the temporary folder out of each other's
    // directories.
    dir = fs::temp_directory_path() / ("kestrion_frontend_test_" + std::to_string(rd()) + "_" + name);
    fs::create_directories(dir / "sub");
    // The fixed seed gives the same 300000 bytes in every run, so a failure can be repeated.
    std::mt19937 gen(7);
    for (int i = 0; i < 300000; ++i) large.push_back(static_cast<char>(gen()));
    write_file(dir / "qrcode_0.png", png);
    write_file(dir / "barcodes_2026.html", html);
    // An upper-case extension must still give image/png. The next two files cover a name without
    // an extension, which gets no content type, and a .gz name whose bytes are not gzip data, so
    // its type can only come from the name.
    write_file(dir / "UPPER.PNG", png);
    write_file(dir / "noext", "plain bytes");
    write_file(dir / "large.bin.gz", large);
  }
  ~Sheet() {
    std::error_code ec;
    // The error code overload does not throw for file system errors, which matters in a
    // destructor; a directory that cannot be removed is left behind.
    fs::remove_all(dir, ec);
  }
};

// TEMP_DIR is process-wide and never cleared, so the state before any sheet is checked in a
// fresh process: the death-test child starts this executable anew with only this test.
TEST(FrontendFreshProcess, BarcodeRouteBeforeAnySheetAnswersNotFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process, where the parent sees only the exit code. The checks are therefore
  // gathered in ok instead of EXPECT calls, and the inner block ends the server and runtime before
  // the process exits.
  auto before_any_sheet = [] {
    bool ok = !app::latest_sheet_dir().has_value();
    {
      app::Runtime runtime{2, 2};
      Served served(runtime, "public");
      Client client(served.port());
      auto reply = client.request("GET", "/barcodes/barcodes_abc123/qrcode_0.png");
      ok = ok && reply.status == 404 && reply.body == "Resource '/barcodes/barcodes_abc123/qrcode_0.png' was not found.";
      ok = ok && served.take_notices() == std::vector<std::string>{"dynamic_barcodes handler triggered",
                                                                   "TEMP_DIR lock acquired", "TEMP_DIR is not set"};
      if (!ok) std::fprintf(stderr, "status %ld, body %s\n", reply.status, reply.body.c_str());
    }
    // _Exit skips the flushing of C streams and the static destructors, so the diagnostic line has
    // to be flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(before_any_sheet(), testing::ExitedWithCode(0), "");
}

TEST_F(FrontendServer, BarcodeRouteServesTheLatestSheetOnly) {
  Served served(runtime_, "public");
  Client client(served.port());

  Sheet first("first"), second("second");
  write_file(first.dir / "only_in_first.png", first.png);
  // From here on the route serves this directory. The segment after /barcodes/ is not compared
  // with anything, so "x" and "any-name-at-all" reach the same files.
  app::set_latest_sheet_dir(first.dir.string());
  const std::vector<Case> cases{
      {"GET", "/barcodes/barcodes_first/qrcode_0.png", 200, "image/png", first.png},
      {"GET", "/barcodes/any-name-at-all/barcodes_2026.html", 200, kHtml, first.html},
      {"GET", "/barcodes/x/UPPER.PNG", 200, "image/png", first.png},
      {"GET", "/barcodes/x/noext", 200, "", "plain bytes"},
      {"GET", "/barcodes/x/large.bin.gz", 200, "application/gzip", first.large},
      {"HEAD", "/barcodes/x/qrcode_0.png", 200, "image/png", first.png},
      {"GET", "/barcodes/x/missing.png", 404, kText, "Resource '/barcodes/x/missing.png' was not found."},
      {"GET", "/barcodes/x", 404, kText, "Resource '/barcodes/x' was not found."},
      {"GET", "/barcodes", 404, kText, "Resource '/barcodes' was not found."},
      {"GET", "/barcodes/x/sub", 404, kText, "Resource '/barcodes/x/sub' was not found."},
      {"GET", "/barcodes/x/../../qrcode_0.png", 404, kText, "Resource '/barcodes/x/../../qrcode_0.png' was not found."},
      {"GET", "/barcodes/x/y/../qrcode_0.png", 200, "image/png", first.png},
      {"GET", "/barcodes/x/../../../../etc/passwd", 404, kText,
       "Resource '/barcodes/x/../../../../etc/passwd' was not found."},
      {"GET", "/barcodes/x/.hidden", 422, kHtml, ""},
      {"GET", "/barcodes/x/a%2F..%2F..%2Fetc", 422, kHtml, ""},
  };
  for (const auto& c : cases) check(client, c);

  // The console shows each step of the route, the full path quoted, and the open failure.
  served.take_notices();
  client.request("GET", "/barcodes/x/missing.png");
  client.request("GET", "/barcodes/x/sub");
  EXPECT_EQ(served.take_notices(),
            (std::vector<std::string>{"dynamic_barcodes handler triggered", "TEMP_DIR lock acquired",
                                      "Trying to open file: " + test::quoted_path(first.dir / "missing.png"),
                                      "Failed to open file: " + test::missing_file_cause(),
                                      "dynamic_barcodes handler triggered", "TEMP_DIR lock acquired",
                                      "Trying to open file: " + test::quoted_path(first.dir / "sub"),
                                      "Failed to open file: " + test::directory_as_file_cause()}));

  // A newer sheet replaces the older one under every name.
  write_file(second.dir / "qrcode_0.png", second.png + "second");
  // Both sheets begin with the same qrcode_0.png, so the changed copy written above is what proves
  // the switch. The file found only in the first sheet must now be missing: there is no fallback
  // to an older sheet.
  app::set_latest_sheet_dir(second.dir.string());
  check(client, {"GET", "/barcodes/barcodes_first/qrcode_0.png", 200, "image/png", second.png + "second"});
  check(client, {"GET", "/barcodes/barcodes_first/only_in_first.png", 404, kText,
                 "Resource '/barcodes/barcodes_first/only_in_first.png' was not found."});
}

TEST_F(FrontendServer, StopClosesTheListenerAndOpenConnections) {
  unsigned short port;
  // A placeholder that sends nothing, replaced once the port is known. It is declared outside the
  // block so that its kept-alive connection is still open when the server stops.
  auto client = std::make_unique<Client>(0);
  {
    Served served(runtime_, "admin");
    port = served.port();
    client = std::make_unique<Client>(port);
    EXPECT_EQ(client->request("GET", "/healthcheck").status, 200);
  }
  // The kept-alive connection was closed too, and nothing accepts any more: the next request
  // needs a new connection, which is refused.
  CURL* h = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/healthcheck";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes variable
  // arguments and would not convert it by itself.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  EXPECT_EQ(curl_easy_perform(h), CURLE_COULDNT_CONNECT);
  curl_easy_cleanup(h);
}

TEST_F(FrontendServer, UnknownPageSetFailsPreparation) {
  // The bad name is accepted here and reported by prepare(), before anything listens.
  HttpServer server("shutdown", tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto prepared = server.prepare();
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message, "Unknown page set: \"shutdown\"");
}

// run_frontend itself: settings from the environment, the console notices and the stop signal.
class RunFrontend : public ::testing::Test {
 protected:
  // The variable is process-wide. An empty saved_ means that it was not set, so TearDown removes
  // it rather than leaving an empty value for later tests.
  void SetUp() override {
    const char* old = std::getenv(kVariable);
    if (old) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      test::set_env(kVariable, *saved_);
    } else {
      test::unset_env(kVariable);
    }
  }

  // Sets the listening address through the environment, as the station's user would.
  void use_domain(const std::string& domain) {
    test::set_env(kVariable, domain);
    auto settings = app::load_config();
    // A failed ASSERT leaves only this function, which is why callers test HasFatalFailure() right
    // after the call.
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    ASSERT_EQ(settings->server.http_domain, domain) << "the settings loader ignored " << kVariable;
  }

  // Binding port 0 lets the system choose a free port. The probe closes on return, so that
  // run_frontend can bind the same number.
  static unsigned short free_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
  }

  struct Run {
    // No value means that the front end ended by itself, as when it could not listen; a result
    // means that it was ended by the stop signal.
    std::future<std::optional<app::Result<void>>> outcome;
  };

  Run start(app::StopSender& stop) {
    // The completion handler shares ownership of the promise, because it runs after start() has
    // returned.
    auto promise = std::make_shared<std::promise<std::optional<app::Result<void>>>>();
    Run run{promise->get_future()};
    // As the supervisor does: the settings read for the run, handed to it.
    asio::co_spawn(asio::make_strand(runtime_.workers()), run_frontend(mode_, app::load_config(), stop.subscribe()),
                   [promise](std::exception_ptr e, std::optional<app::Result<void>> r) {
                     // Passed on so that get() rethrows it in the test instead of the exception
                     // being lost on a worker.
                     if (e) promise->set_exception(e);
                     else promise->set_value(std::move(r));
                   });
    return run;
  }

  static constexpr const char* kVariable = "APP_SERVER.HTTP_DOMAIN";
  std::optional<std::string> saved_;
  std::string mode_ = "public";
  app::Runtime runtime_{2, 2};
};

// Waits until the health check answers; the server's readiness signal seen from outside.
bool wait_for_health(unsigned short port) {
  // The steady clock is not moved by changes of the system time. It is checked between attempts,
  // so a last attempt may run up to 10 seconds past the deadline.
  auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (std::chrono::steady_clock::now() < deadline) {
    CURL* h = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/healthcheck";
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    // Connections are refused until the listener is up, so a failed attempt is expected and
    // retried after 20 ms.
    if (rc == CURLE_OK && body == "OK") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(RunFrontend, ServesOnTheConfiguredAddressUntilTheStopSignal) {
  const std::vector<std::string> hosts{"127.0.0.1", "localhost"};
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    auto port = free_port();
    use_domain(host + ":" + std::to_string(port));
    if (HasFatalFailure()) return;
    // Capture begins before the start because the listening notice is printed during it, and is
    // read only after the run has ended, so that the shutdown line is included.
    kestrion::test::capture_stdout();
    app::StopSender stop;
    auto run = start(stop);
    ASSERT_TRUE(wait_for_health(port));
    Client client(port);
    EXPECT_EQ(client.request("GET", "/").body, source_file("public/index.html"));
    stop.send();
    ASSERT_EQ(run.outcome.wait_for(kGenerous), std::future_status::ready);
    auto outcome = run.outcome.get();
    std::string out = kestrion::test::captured_stdout();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok());
    // localhost: the first IPv4 address, whatever order the resolver gives IPv6 in.
    EXPECT_NE(out.find("configured to listen on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Shutting down"), std::string::npos) << out;
    // "finished" belongs to a run that ends by itself, as the address-in-use test expects; after a
    // stop signal it must not appear.
    EXPECT_EQ(out.find("finished"), std::string::npos) << out;
  }
}

TEST_F(RunFrontend, AddressInUseEndsAfterReportingIt) {
  asio::io_context io;
  // This acceptor keeps the port bound and listening for the whole test, so the front end's own
  // bind must fail.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto port = taken.local_endpoint().port();
  use_domain("127.0.0.1:" + std::to_string(port));
  if (HasFatalFailure()) return;
  kestrion::test::capture_stdout();
  kestrion::test::capture_stderr();
  app::StopSender stop;
  auto run = start(stop);
  ASSERT_EQ(run.outcome.wait_for(kGenerous), std::future_status::ready);
  auto outcome = run.outcome.get();
  std::string out = kestrion::test::captured_stdout();
  std::string err = kestrion::test::captured_stderr();
  EXPECT_FALSE(outcome.has_value());
  EXPECT_NE(out.find("finished"), std::string::npos) << out;
  // The expected text is built from the error code, since the system's wording differs between
  // platforms.
  const auto in_use = app::describe(boost::system::error_code(boost::asio::error::address_in_use));
  EXPECT_NE(err.find(in_use), std::string::npos) << err;
}

// The rows are a missing port, a port that is no number, a name under .invalid, which is reserved
// never to resolve, and an address that does resolve but only to IPv6, hence its different
// message.
TEST_F(RunFrontend, UnusableDomainsEndAfterReportingThem) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"localhost", "Unable to resolve domain: localhost"},
      {"localhost:notaport", "Unable to resolve domain: localhost:notaport"},
      {"no-such-host.invalid:8000", "Unable to resolve domain: no-such-host.invalid:8000"},
      {"[::1]:8000", "No IPv4 address found for domain: [::1]:8000"},
  };
  for (const auto& [domain, line] : cases) {
    SCOPED_TRACE(domain);
    use_domain(domain);
    if (HasFatalFailure()) return;
    kestrion::test::capture_stderr();
    app::StopSender stop;
    auto run = start(stop);
    // No stop is sent: each run has to end on its own.
    ASSERT_EQ(run.outcome.wait_for(kGenerous), std::future_status::ready);
    auto outcome = run.outcome.get();
    std::string err = kestrion::test::captured_stderr();
    EXPECT_FALSE(outcome.has_value());
    // The line end is part of the match, because the message for "localhost" is also the beginning
    // of the one for "localhost:notaport".
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace kestrion::frontend
