// A store that misbehaves on the wire: it closes in the middle of a body, answers with bytes that
// are not HTTP, sends a gzip body that does not decode, or a page that is not UTF-8. Each read of
// the cart fails with a description and nothing crashes.
#include "app/settings.hpp"
#include "store/cart.hpp"
#include "store/cart_json.hpp"
#include "store/cart_scraper.hpp"
#include "support/output_capture.hpp"
#include "support/run_coroutine.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace kestrion::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::HasSubstr;

// Answers every request on 127.0.0.1 with the same raw bytes, then closes the connection.
class RawStore {
 public:
  explicit RawStore(std::string answer) : answer_(std::move(answer)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        std::string request;
        asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
        asio::write(socket, asio::buffer(answer_), ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
      }
    });
  }
  ~RawStore() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  std::string answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::string cart_page() {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/store/cart_three_items.html", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string http_answer(const std::string& body, const std::string& extra_headers = "",
                        std::size_t declared_length = 0) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html;charset=UTF-8\r\n" + extra_headers +
         "Content-Length: " + std::to_string(declared_length ? declared_length : body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

app::Result<std::string> read_cart_from(const std::string& base_url) {
  app::StoreConfig config;
  config.base_url = base_url;
  app::init_store_settings(config);
  const store::Session session = store::Session::new_limited();
  kestrion::test::capture_stdout();
  auto cart = run_coroutine(store::scrape_cart_info(session));
  kestrion::test::captured_stdout();
  if (!cart) return cart.error();
  return store::cart_to_json(*cart);
}

TEST(HostileStore, EveryBrokenAnswerIsAFailureWithADescription) {
  static constexpr char kNotHttp[] = "\x16\x03\x01 garbage\r\n\r\n\x00\xff";  // a TLS-like start, a NUL
  const std::string page = cart_page();
  std::string not_utf8 = page;
  not_utf8.insert(not_utf8.find("84-1008EA") + 2, "\xff\xc3");  // broken sequences in a product code
  const struct {
    const char* what;
    std::string answer;
    const char* description;  // a part of the failure's description
  } cases[] = {
      {"closes in the middle of the body", http_answer(page.substr(0, page.size() / 2), "", page.size()), ""},
      {"answers with bytes that are not HTTP", std::string(kNotHttp, sizeof kNotHttp - 1), ""},
      {"sends a gzip body that does not decode", http_answer("\x1f\x8b\x08\x00 not gzip at all", "Content-Encoding: gzip\r\n"), ""},
      {"sends a cart page that is not UTF-8", http_answer(not_utf8), "UTF-8"},
      {"sends a page without a cart", http_answer("<html><body>maintenance</body></html>"), ""},
      {"sends nothing at all", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawStore store(c.answer);
    auto cart = read_cart_from(store.base_url());
    ASSERT_FALSE(cart.ok()) << *cart;
    EXPECT_FALSE(cart.error().message.empty());
    EXPECT_THAT(cart.error().message, HasSubstr(c.description));
  }
}

}  // namespace
}  // namespace kestrion::test
