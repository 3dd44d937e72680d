// A store connection that goes silent ends after store.stall_seconds with "timed out", and the
// next request works; a store that is slow but keeps sending is waited for.
#include "store/add_to_cart.hpp"
#include "store/cart_scraper.hpp"
#include "store/session.hpp"
#include "store_sim_fixture.hpp"
#include "support/output_capture.hpp"

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrion::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// A TCP server on 127.0.0.1 that accepts connections, sends `greeting` on each (maybe nothing),
// then `trickle` one byte every `pace`, and then says nothing more, holding every connection
// open until it is destroyed.
class SilentServer {
 public:
  explicit SilentServer(std::string greeting = "", std::string trickle = "",
                        std::chrono::milliseconds pace = std::chrono::milliseconds(0))
      : greeting_(std::move(greeting)), trickle_(std::move(trickle)), pace_(pace) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        if (stopping_) {
          ::close(connection);
          return;
        }
        connections_.push_back(connection);
        if (!greeting_.empty()) (void)!::write(connection, greeting_.data(), greeting_.size());
        for (char byte : trickle_) {
          std::this_thread::sleep_for(pace_);
          if (stopping_ || ::write(connection, &byte, 1) != 1) break;
        }
      }
    });
  }
  ~SilentServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int connection : connections_) ::close(connection);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string greeting_;
  std::string trickle_;
  std::chrono::milliseconds pace_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> connections_;
  std::thread thread_;
};

class StallTest : public StoreSimTest {
 protected:
  void SetUp() override {
    StoreSimTest::SetUp();
    config_ = app::store_settings();
    config_.stall_seconds = 2;
    app::init_store_settings(config_);
    kestrion::test::capture_stdout();
    session_ = std::get<store::Session>(run_coroutine(store::initialize_session(credentials_.path())));
    kestrion::test::captured_stdout();
  }
  void point_store_at(const std::string& base_url) {
    app::StoreConfig config = config_;
    config.base_url = base_url;
    app::init_store_settings(config);
  }
  std::string add() {
    kestrion::test::capture_stdout();
    auto reply = add_line(session_, {"84-1008EA", "EA", 1}, app::Credentials{"demo", "demo1234"});
    kestrion::test::captured_stdout();
    return reply;
  }

  app::StoreConfig config_;
  CredentialsFile credentials_;
  store::Session session_;
};

TEST_F(StallTest, SilentStoreTimesOutAndTheNextRequestWorks) {
  struct Case {
    const char* what;
    std::string greeting;
  } cases[] = {
      {"accepts and never answers", ""},
      {"stops in the middle of the headers", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"},
      {"stops in the middle of the body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>ACC.user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SilentServer silent(c.greeting);
    point_store_at(silent.base_url());
    auto start = std::chrono::steady_clock::now();
    std::string reply = add();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(reply, HasSubstr("timed out"));
    // Two seconds of silence, give or take a loaded machine; never the store's whole answer time.
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(30));

    point_store_at(sim().base_url());
    EXPECT_THAT(add(), testing::Eq("added"));
  }
}

TEST_F(StallTest, SlowStoreThatKeepsSendingIsWaitedFor) {
  // One byte every 50 ms, about 3 s in all: longer than stall_seconds, yet no header line or body
  // byte ever takes 2 s to come.
  const std::string body = "<html>slow</html>";
  SilentServer slow("", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                    std::chrono::milliseconds(50));
  point_store_at(slow.base_url());
  auto cart = run_coroutine(store::fetch_cart_html(session_));
  ASSERT_TRUE(cart.ok()) << cart.error().message;
  EXPECT_EQ(*cart, body);
}

}  // namespace
}  // namespace kestrion::test
