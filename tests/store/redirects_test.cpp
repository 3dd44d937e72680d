// The client's redirect rules against a tiny loopback server: the limit of ten, which answers
// turn a POST into a GET, and what a 307 keeps.
#include "store/http_client.hpp"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrion::store {
namespace {

// Answers each request on a fresh connection, then closes it. "/hop/N" redirects to
// "/hop/N+1" with status 302; "/307" and "/303" redirect to "/echo" with that status; "/echo"
// answers with the request's method, Content-Type and body.
class RedirectServer {
 public:
  // The port is left at 0 so the system picks a free one, and getsockname reads it back for url().
  // Listening starts before the constructor returns, so a client can connect at once and wait in
  // the queue.
  RedirectServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket, the mutex and the target list that serve() uses are all
    // ready.
    thread_ = std::thread([this] { serve(); });
  }
  ~RedirectServer() {
    // The flag is set before the socket is shut down, so serve() leaves either through a failed
    // accept or at its loop test. The join comes last because the thread uses the members until
    // then.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, since the server thread may still be appending.
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      std::size_t header_end = std::string::npos;
      std::size_t wanted = 0;
      // Reads until the headers and the declared body have both arrived, since one recv may return
      // only part of them. For the body "a=1" the goal is header_end + 4 + 3 bytes.
      while (true) {
        if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
          auto at = request.find("Content-Length: ");
          // Without a Content-Length the search gives npos, which is not below header_end, so the
          // body counts as 0 bytes. A match inside the body is ignored for the same reason.
          wanted = header_end + 4 + (at < header_end ? std::stoul(request.substr(at + 16)) : 0);
        }
        if (header_end != std::string::npos && request.size() >= wanted) break;
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      std::string method = request.substr(0, request.find(' '));
      // Takes the text between the first two spaces: in "GET /hop/1 HTTP/1.1" it starts at 4 and
      // runs for 10 - 3 - 1 = 6 characters.
      std::string target = request.substr(method.size() + 1, request.find(' ', method.size() + 1) - method.size() - 1);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is sent, so a client that has its response can rely on the
        // request being in the list.
        targets_.push_back(method + " " + target);
      }
      std::string response;
      if (target.rfind("/hop/", 0) == 0) {
        // "/hop/1" leaves "1" after the five-character prefix and redirects to "/hop/2". The chain
        // has no end, so only the client's limit stops it.
        response = redirect(302, "/hop/" + std::to_string(std::stoi(target.substr(5)) + 1));
      } else if (target == "/307" || target == "/303") {
        response = redirect(std::stoi(target.substr(1)), "/echo");
      } else {
        auto type_at = request.find("Content-Type: ");
        // "none" makes a missing header visible in the echoed text.
        std::string type = type_at == std::string::npos
                               ? "none"
                               : request.substr(type_at + 14, request.find("\r\n", type_at) - type_at - 14);
        std::string body = method + "|" + type + "|" + request.substr(header_end + 4);
        response = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body;
      }
      ::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }
  // The zero length tells the client that the answer is complete without a body.
  static std::string redirect(int status, const std::string& location) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

// Content-Length is not set here; serve() needs the client to add it, or the echoed body could be
// cut off.
HttpRequest post_to(const std::string& url) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "a=1";
  return request;
}

TEST(Redirects, TenAreFollowedTheEleventhFails) {
  RedirectServer server;
  auto client = make_http_client({});
  ASSERT_TRUE(client.ok());
  HttpRequest request;
  request.url = server.url("/hop/1");
  auto result = (*client)->perform(request);
  ASSERT_FALSE(result.response);
  EXPECT_EQ(result.error.description, "too many redirects (more than 10)");
  // The requests run from "/hop/1" to "/hop/11". The answer to the last one points to "/hop/12",
  // which would be the eleventh redirect and is never requested.
  EXPECT_EQ(server.targets().size(), 11u);  // the first request and ten redirects
  EXPECT_EQ(server.targets().back(), "GET /hop/11");
}

TEST(Redirects, PostBecomesABodilessGetAfter303ButStaysAPostAfter307) {
  RedirectServer server;
  auto client = make_http_client({});
  ASSERT_TRUE(client.ok());
  auto after_303 = (*client)->perform(post_to(server.url("/303")));
  ASSERT_TRUE(after_303.response) << after_303.error.description;
  // The empty last part shows that the body was dropped, and "none" that its Content-Type went
  // with it.
  EXPECT_EQ(after_303.response->body, "GET|none|");
  auto after_307 = (*client)->perform(post_to(server.url("/307")));
  ASSERT_TRUE(after_307.response) << after_307.error.description;
  EXPECT_EQ(after_307.response->body, "POST|application/x-www-form-urlencoded|a=1");
  // The response carries the address of the last hop, not the one first asked for.
  EXPECT_EQ(after_307.response->url, server.url("/echo"));
}

}  // namespace
}  // namespace kestrion::store
