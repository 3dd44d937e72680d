// The WebSocket service in this process on a loopback port, driven by a real WebSocket client.
#include "backend/websocket_service.hpp"

#include "app/runtime.hpp"
#include "app/latest_sheet_dir.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/output_capture.hpp"
#include "support/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include <malloc.h>

#include <future>
#include <thread>

namespace kestrion::backend {
namespace {

namespace asio = boost::asio;
using test::WsClient;

// Longest wait for anything that should happen. A passing test goes on as soon as the event comes,
// so only a failure takes the full 60 seconds.
constexpr auto kLimit = std::chrono::seconds(60);
// Goes into the service's settings as the front end's host and port; the origin tests build their
// accepted and refused origins around port 18080.
constexpr const char* kFrontEnd = "127.0.0.1:18080";

// Runs the service coroutine on a one-threaded local context in a background thread, while the
// test body acts as the client with blocking calls. SetUp starts that thread with no service on
// it; each test starts its own through start or start_without_waiting, and TearDown stops whatever
// was started.
class Service : public ::testing::Test {
 protected:
  // The environment is changed before the background thread exists, because changing it while
  // another thread reads it is a data race.
  void SetUp() override {
    if (const char* old = std::getenv(test::kTempDirVariable)) old_tmpdir_ = old;
    test::set_env(test::kTempDirVariable, tmp_.path().string());
    test::unset_env("CREDENTIALS_FILE");
    thread_ = std::thread([this] { local_.run(); });
  }

  // The order matters: stop the services, wait until their coroutines have ended, then release the
  // guard so that run() can return, then join. Joining with the guard still held would block
  // forever. A test may already have sent the stop and waited on a future; waiting again is fine,
  // since wait_for does not use up the result.
  void TearDown() override {
    stop_.send();
    for (auto& done : done_) EXPECT_EQ(done.wait_for(kLimit), std::future_status::ready);
    guard_.reset();
    thread_.join();
    // An empty optional means the variable was not set before, which differs from being set to an
    // empty string, so it is removed again rather than restored.
    if (old_tmpdir_) {
      test::set_env(test::kTempDirVariable, *old_tmpdir_);
    } else {
      test::unset_env(test::kTempDirVariable);
    }
  }

  // Starts a service on `port` (0: any free port) and returns once it listens.
  std::uint16_t start(std::uint16_t port = 0) {
    // Shared for two reasons: a promise cannot be copied but std::function needs a copyable
    // callable, and the callback may still run after this method has given up and thrown.
    auto ready = std::make_shared<std::promise<std::uint16_t>>();
    auto listening = ready->get_future();
    start_without_waiting(port, [ready](std::uint16_t p) { ready->set_value(p); });
    // Throws instead of using ASSERT, which works only in functions that return void.
    if (listening.wait_for(kLimit) != std::future_status::ready) throw std::runtime_error("service did not listen");
    return listening.get();
  }

  // Returns at once, so a test can watch a service that cannot listen yet. `on_listening` may be
  // empty. The future goes into done_ before the coroutine is spawned, so TearDown waits for this
  // service too.
  void start_without_waiting(std::uint16_t port, std::function<void(std::uint16_t)> on_listening) {
    ServiceOptions options;
    options.port = port;
    options.on_listening = std::move(on_listening);
    options.settings.server.http_domain = kFrontEnd;
    auto finished = std::make_shared<std::promise<void>>();
    done_.push_back(finished->get_future());
    // The completion handler ignores the exception, so the future becomes ready whether the
    // service returned or threw; it says that the service ended, not how. Each service gets a
    // store link of its own.
    asio::co_spawn(local_, websocket_service(std::make_shared<StoreLink>(local_.get_executor(), version_), mode_.first, stop_.subscribe(), options),
                   [finished](std::exception_ptr) { finished->set_value(); });
  }

  // Declared first and so destroyed last, after the contexts and workers whose code may still use
  // the directory.
  test::TempDir tmp_;
  std::optional<std::string> old_tmpdir_;
  // Declared after the local context, so destroyed before it, as main does: the connections run
  // on the workers and may still hold the store link, whose channel belongs to the local context.
  asio::io_context local_{1};
  app::Runtime runtime_{2, 2};
  // Keeps run() from returning while no service is spawned. Optional, so that TearDown can release
  // it at the right moment.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{local_.get_executor()};
  std::thread thread_;
  std::pair<app::ModeSender, app::ModeReceiver> mode_ = app::make_mode_channel(app::AppState::Admin);
  app::StopSender stop_;
  std::shared_ptr<const std::string> version_ = std::make_shared<const std::string>("1.0.0");
  // One future for each service started, in order of starting; front() is the first service of the
  // test.
  std::vector<std::future<void>> done_;
};

// Commands match exactly: another case or a space at either end makes them unknown. The number of
// fields is checked before their content, so "add_item,,," has its four fields and fails on the
// empty quantity. 4294967296 is 2^32, one more than 32 unsigned bits can hold. A comma in a
// password makes an extra field and is refused.
TEST_F(Service, RepliesFollowTheProtocol) {
  const auto port = start();
  const struct {
    const char* request;
    std::vector<std::string> replies;
  } cases[] = {
      {"", {"Unknown message type"}},
      {"hello", {"Unknown message type"}},
      {"GET_CART", {"Unknown message type"}},
      {" get_cart", {"Unknown message type"}},
      {"get_cart ", {"Unknown message type"}},
      {"add_item,A1,EA", {"Invalid add_item message format"}},
      {"add_item,A1,EA,2,3", {"Invalid add_item message format"}},
      {"add_item,,,", {"Invalid quantity"}},
      {"add_item,A1,EA,-1", {"Invalid quantity"}},
      {"add_item,A1,EA, 2", {"Invalid quantity"}},
      {"add_item,A1,EA,4294967296", {"Invalid quantity"}},
      {"add_item,A1,EA,0", {"Invalid quantity"}},
      {"scan,A1,EA,0", {"Refused scan: the quantity is 0"}},
      {"scan,A1,EA,00x", {"Refused scan: the quantity is 0"}},
      {"create_credentials,onlyuser", {"Invalid create_credentials message format"}},
      {"create_credentials,user,pass,word", {"Invalid create_credentials message format"}},
      {"create_credentials", {"Invalid create_credentials message format"}},
  };
  WsClient client(port);
  // All cases share one connection, so a surplus reply to one case would be read as the answer to
  // the next and fail there.
  for (const auto& c : cases) {
    client.send_text(c.request);
    for (const auto& expected : c.replies) EXPECT_EQ(client.read_text(), expected) << '"' << c.request << '"';
  }
}

// The requests are chosen so that the two connections expect different replies at each position:
// format, quantity, unknown on `a` against unknown, format, quantity on `b`. A reply sent to the
// wrong client or out of turn therefore shows.
TEST_F(Service, RepliesGoOnlyToTheirOwnConnectionInOrder) {
  const auto port = start();
  WsClient a(port), b(port);
  // Several requests in flight on each connection before any reply is read.
  a.send_text("add_item,x");
  b.send_text("nothing");
  a.send_text("add_item,a,b,c");
  b.send_text("add_item,x");
  a.send_text("zzz");
  b.send_text("add_item,a,b,-5");
  EXPECT_EQ(a.read_text(), "Invalid add_item message format");
  EXPECT_EQ(a.read_text(), "Invalid quantity");
  EXPECT_EQ(a.read_text(), "Unknown message type");
  EXPECT_EQ(b.read_text(), "Unknown message type");
  EXPECT_EQ(b.read_text(), "Invalid add_item message format");
  EXPECT_EQ(b.read_text(), "Invalid quantity");
}

TEST_F(Service, BinaryMessagesAndPingsGetNoReply) {
  const auto port = start();
  WsClient client(port);
  client.send_binary("get_cart");
  client.ping();
  // The explicit length is needed: without it the string would end at the leading zero byte and be
  // empty.
  client.send_binary(std::string("\x00\xff", 2));
  client.send_text("add_item,1");
  // The first reply is the one to the text message.
  EXPECT_EQ(client.read_text(), "Invalid add_item message format");
}

TEST_F(Service, BrokenMessageEndsOnlyItsConnectionWithAnErrorLine) {
  const auto port = start();
  WsClient other(port);
  // Capturing starts before the broken message is sent, so its error line cannot be missed.
  test::OutputCapture err(test::OutputCapture::Stream::err);
  {
    WsClient client(port);
    client.send_text("\xff\xfe not UTF-8");  // a text frame must carry UTF-8
    EXPECT_THROW(client.read_text(), std::exception);
  }
  // The service and the other connection go on.
  other.send_text("x");
  EXPECT_EQ(other.read_text(), "Unknown message type");
  // Nothing orders the other connection's reply before the broken one's line: wait for the line.
  EXPECT_TRUE(err.wait_for("WebSocket error: ")) << err.text();
}

// After "/ws" the target must end or go on with "/" or "?", so "/wsx" is not found. A missing
// Origin is accepted, as programs other than browsers send none. One that is present must match in
// scheme, host and port, with localhost accepted beside 127.0.0.1. The text "null" is what
// browsers send for an origin they do not disclose, and it counts as a mismatch.
TEST_F(Service, HandshakeNeedsTheWsPathAndTheFrontEndsOrigin) {
  const auto port = start();
  const struct {
    const char* target;
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {"/ws", std::nullopt, 101},
      {"/ws/anything/else?x=1", std::nullopt, 101},
      {"/ws?token=1", std::nullopt, 101},
      {"/", std::nullopt, 404},
      {"/wsx", std::nullopt, 404},
      {"/other/ws", std::nullopt, 404},
      {"/ws", "http://127.0.0.1:18080", 101},
      {"/ws", "http://localhost:18080", 101},
      {"/ws", "http://evil.example", 403},
      {"/ws", "http://127.0.0.1:18081", 403},
      {"/ws", "https://127.0.0.1:18080", 403},
      {"/ws", "null", 403},
  };
  for (const auto& c : cases) {
    WsClient::Options options;
    options.target = c.target;
    options.origin = c.origin;
    EXPECT_EQ(WsClient::handshake_status(port, options), c.status) << c.target << " " << c.origin.value_or("-");
  }
}

// The path is right but the upgrade headers are missing, so the answer is 400 and not 404.
TEST_F(Service, PlainHttpRequestIsRefused) {
  const auto port = start();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> response;
  boost::beast::http::read(socket, buffer, response);
  EXPECT_EQ(response.result_int(), 400);
}

// Written to a raw socket because the client's options hold just one origin. The bad origin comes
// last in one case and first in another, so a check of only the first or only the last header
// would let one of them through.
TEST_F(Service, EveryOriginHeaderIsChecked) {
  const auto port = start();
  const struct {
    const char* origins;
    int status;
  } cases[] = {
      {"Origin: http://127.0.0.1:18080\r\n", 101},
      {"Origin: http://127.0.0.1:18080\r\nX-Other: 1\r\nOrigin: http://evil.example\r\n", 403},
      {"Origin: http://evil.example\r\nOrigin: http://127.0.0.1:18080\r\n", 403},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request = std::string("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n") +
                                "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" +
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + c.origins + "\r\n";
    asio::write(socket, asio::buffer(request));
    boost::beast::flat_buffer buffer;
    boost::beast::http::response_parser<boost::beast::http::empty_body> response;
    // Ends parsing at the header, so that a body announced by a refusal is not waited for.
    response.skip(true);
    boost::beast::http::read_header(socket, buffer, response);
    EXPECT_EQ(response.get().result_int(), c.status) << c.origins;
  }
}

// The items come in threes of code, unit and quantity. The reply is the sheet's path relative to
// the temporary directory, and the sheet's own directory becomes the latest one, readable here
// because the service runs in this process.
TEST_F(Service, BarcodeSheetRequestWritesIntoTheTemporaryDirectory) {
  const auto port = start();
  WsClient client(port);
  client.send_text("create_barcodes_from_cart,A1,EA,5,B2,CS,3");
  const auto reply = client.read_text();
  const auto sheet = tmp_.path() / reply;
  EXPECT_TRUE(std::filesystem::is_regular_file(sheet)) << reply;
  EXPECT_EQ(app::latest_sheet_dir(), sheet.parent_path().string());
  EXPECT_TRUE(std::filesystem::exists(sheet.parent_path() / "qrcode_1.png"));
  // Without items a sheet is still written; its exact size pins the empty page.
  client.send_text("create_barcodes_from_cart");
  EXPECT_EQ(std::filesystem::file_size(tmp_.path() / client.read_text()), 524u);
}

TEST_F(Service, LargestMessageIsOneMegabyteAndLargerOnesCloseWith1009) {
  const auto port = start();
  WsClient other(port);
  kestrion::test::capture_stdout();
  kestrion::test::capture_stderr();
  {
    WsClient client(port);
    client.send_text(std::string(1024 * 1024, 'x'));
    EXPECT_EQ(client.read_text(), "Unknown message type");
    // The command and its comma take 26 bytes, so this message is exactly 1 MiB and passes the
    // size limit. Its 1048550 further commas make 1048551 empty fields, or 349517 lines of three,
    // so the refusal comes from the limit on lines and the connection stays open.
    client.send_text("create_barcodes_from_cart," + std::string(1024 * 1024 - 26, ','));
    EXPECT_EQ(client.read_text().rfind("Error: Too many lines for one sheet", 0), 0u);
    client.send_text(std::string(1024 * 1024 + 1, 'x'));
    EXPECT_THROW(client.read_text(), std::exception);
    EXPECT_EQ(client.close_code(), 1009);
  }
  other.send_text("x");
  EXPECT_EQ(other.read_text(), "Unknown message type");
  kestrion::test::captured_stdout();
  const auto err = kestrion::test::captured_stderr();
  EXPECT_NE(err.find("WebSocket error: "), std::string::npos) << err;
}

// Bytes the allocator has handed out and not had back.
std::size_t heap_in_use() {
#ifdef __GLIBC__
  // Glibc counts blocks it maps directly from the system apart from the rest, and large buffers
  // can be of that kind, so both figures are added.
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

TEST_F(Service, ConnectionsGiveBackTheirBuffersAfterALargeMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no glibc figures";
#elif !defined(__GLIBC__)
  GTEST_SKIP() << "the heap figures come from glibc's allocator";
#endif
  const auto port = start();
  constexpr int kConnections = 20;
  std::vector<std::unique_ptr<WsClient>> clients;
  kestrion::test::capture_stdout();
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<WsClient>(port));
    // A first exchange makes each connection allocate what it needs anyway, so that this is part
    // of the figure taken before the large messages.
    clients.back()->send_text("warm-up");
    EXPECT_EQ(clients.back()->read_text(), "Unknown message type");
  }
  const std::size_t before = heap_in_use();
  {
    const std::string large(900 * 1024, 'x');
    for (auto& client : clients) {
      client->send_text(large);
      EXPECT_EQ(client->read_text(), "Unknown message type");
    }
  }
  // A reply leaves before its connection tidies up; the next reply comes after.
  for (auto& client : clients) {
    client->send_text("small");
    EXPECT_EQ(client->read_text(), "Unknown message type");
  }
  const std::size_t after = heap_in_use();
  kestrion::test::captured_stdout();
  // Kept buffers would be two of 900 KB (message and console line) for each open connection.
  EXPECT_LT(after, before + kConnections * 128 * 1024) << "before " << before << ", after " << after;
}

TEST_F(Service, StopReleasesTheAddressButOpenConnectionsGoOn) {
  const auto port = start();
  WsClient client(port);
  stop_.send();
  ASSERT_EQ(done_.front().wait_for(kLimit), std::future_status::ready);
  // No one listens any more...
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  boost::system::error_code ec;
  // The overload with an error code reports the refusal as a value instead of throwing.
  probe.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
  // ...but the connection that was open still gets its replies.
  client.send_text("still here");
  EXPECT_EQ(client.read_text(), "Unknown message type");
}

TEST_F(Service, NextServiceWaitsForTheAddressInsteadOfFailing) {
  // The previous cycle's listener still holds the address.
  asio::io_context io;
  asio::ip::tcp::acceptor previous(io);
  previous.open(asio::ip::tcp::v4());
  previous.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  previous.bind({asio::ip::make_address("127.0.0.1"), 0});
  previous.listen();
  const auto port = previous.local_endpoint().port();

  auto ready = std::make_shared<std::promise<std::uint16_t>>();
  auto listening = ready->get_future();
  kestrion::test::capture_stderr();
  start_without_waiting(port, [ready](std::uint16_t p) { ready->set_value(p); });
  // Give the new service time to meet the taken address at least once.
  EXPECT_EQ(listening.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  previous.close();
  ASSERT_EQ(listening.wait_for(kLimit), std::future_status::ready);
  // Read only after the service listens, so it covers all the failed tries: waiting for the
  // address must not be reported as a binding error.
  EXPECT_EQ(kestrion::test::captured_stderr().find("error binding"), std::string::npos);
  WsClient client(port);
  client.send_text("x");
  EXPECT_EQ(client.read_text(), "Unknown message type");
}

// The other listener keeps the address for the whole test, so only the stop can end the service.
// That is also why no listening callback is needed.
TEST_F(Service, StopWhileWaitingForTheAddressEndsTheService) {
  asio::io_context io;
  asio::ip::tcp::acceptor previous(io, {asio::ip::make_address("127.0.0.1"), 0});
  start_without_waiting(previous.local_endpoint().port(), nullptr);
  stop_.send();
  EXPECT_EQ(done_.front().wait_for(kLimit), std::future_status::ready);
}

}  // namespace
}  // namespace kestrion::backend
