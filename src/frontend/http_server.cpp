// Listener and connections: read a request, let the routes decide, write the answer, repeat
// while the client keeps the connection alive. Answers from bytes go out as a ready-made head and
// the body (embedded files straight from static storage); barcode files are opened on the
// blocking-work pool and streamed by Beast's serializer.
#include "frontend/http_server.hpp"

#include "app/console.hpp"
#include "app/failure_text.hpp"
#include "app/listener.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "frontend/http_date.hpp"
#include "frontend/response_head.hpp"
#include "platform/platform.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace kestrion::frontend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// An idle keep-alive connection, or a client that stalls mid-request or mid-answer, is dropped
// after this; the listener looks for such connections every kIdleSweep.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kIdleSweep = std::chrono::seconds(5);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One timer for all connections instead of one per read and write: a timer per operation costs
// more than the rest of answering a small request.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) { touch(); }
  tcp::socket socket;
  std::atomic<std::int64_t> last_active{0};  // steady clock ticks

  void touch() { last_active.store(now(), std::memory_order_relaxed); }
  bool idle_since(std::int64_t cutoff) const { return last_active.load(std::memory_order_relaxed) < cutoff; }
  static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
};

// Shuts a connection on its own strand, where its coroutine runs.
void close_on_strand(const std::shared_ptr<Connection>& c) {
  asio::post(c->socket.get_executor(), [c] {
    beast::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
  });
}

}  // namespace

namespace detail {

// What the listener and its connections share: the read-only page set and the open connections,
// so that close() can reach them.
struct ServerShared {
  std::string mode_text;
  NoticeSink say;
  app::AccessSettings access_settings;
  std::optional<app::ConnectionAccess> access;  // set once listening, before the first connection
  boost::asio::any_io_executor executor;  // the listener's, set before the first connection
  std::mutex mutex;
  bool closed = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> open;
  std::optional<asio::steady_timer> sweep_timer;
};

}  // namespace detail

namespace {

using detail::ServerShared;

// Runs on the blocking-work pool. A directory is refused here: POSIX lets it be opened.
app::Result<http::file_body::value_type> open_for_reading(const std::string& path) {
  beast::file file;
  beast::error_code ec;
  file.open(path.c_str(), beast::file_mode::scan, ec);
  if (ec) return app::Error{app::describe(ec)};
  std::error_code dir_ec;
  if (std::filesystem::is_directory(platform::path_from_utf8(path), dir_ec)) {
    return app::Error{app::describe(std::make_error_code(std::errc::is_a_directory))};
  }
  http::file_body::value_type body;
  body.reset(std::move(file), ec);
  if (ec) return app::Error{app::describe(ec)};
  return body;
}

// Unregisters a connection however its coroutine ends.
struct Registration {
  std::shared_ptr<ServerShared> shared;
  Connection* connection;
  ~Registration() {
    std::lock_guard lock(shared->mutex);
    shared->open.erase(connection);
  }
};

// A file answer, streamed from disk by Beast's serializer.
http::message_generator file_answer(http::file_body::value_type&& file, std::optional<std::string_view> content_type,
                                    const Framing& framing) {
  auto size = file.size();
  auto add_headers = [&](auto& res) {
    answer_headers(content_type, size, framing, current_http_date(),
                   [&](std::string_view name, std::string_view value) { res.set(name, value); });
  };
  if (framing.head_only) {
    http::response<http::empty_body> res{http::status::ok, 11};
    add_headers(res);
    return http::message_generator(std::move(res));
  }
  http::response<http::file_body> res{http::status::ok, 11};
  add_headers(res);
  res.body() = std::move(file);
  return http::message_generator(std::move(res));
}

// An answer from bytes: the head written straight into `head` and the body sent from where it
// is (embedded files from static storage, never copied), both in one gathered write.
std::array<asio::const_buffer, 2> bytes_answer(std::string& head, const Response& answer, const Framing& framing) {
  auto body = answer.body_view();
  write_response_head(head, answer.status, answer.content_type, body.size(), framing, current_http_date());
  if (!answer.extra_headers.empty()) head.insert(head.size() - 2, answer.extra_headers);
  return {asio::buffer(head), framing.head_only ? asio::const_buffer() : asio::buffer(body)};
}

unsigned status_for_read_error(const beast::error_code& ec) {
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit) return 431;
  return 400;
}

// Refuses the connection with a whole answer and ends it; what the client sent is left unread.
asio::awaitable<void> refuse_connection(tcp::socket& stream, unsigned status, std::string_view reason,
                                        std::string_view body) {
  const std::string answer = app::closing_answer(status, reason, body);
  co_await asio::async_write(stream, asio::buffer(answer), use_tuple);
  beast::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
}

std::vector<std::string_view> host_values(const http::request_parser<http::string_body>& parser) {
  std::vector<std::string_view> hosts;
  auto [first, last] = parser.get().equal_range(http::field::host);
  for (auto it = first; it != last; ++it) hosts.push_back(it->value());
  return hosts;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn, std::shared_ptr<ServerShared> shared) {
  Registration registration{shared, conn.get()};
  auto& stream = conn->socket;
  // Programs of other users of this computer get nothing, not even a reading of their request.
  if (!shared->access->peer_allowed(stream)) {
    co_await refuse_connection(stream, 403, "Forbidden", app::kOtherUserBody);
    co_return;
  }
  beast::flat_buffer buffer;
  std::string head;  // the head of each answer from bytes, its storage kept for the next

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    conn->touch();
    auto [read_ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    conn->touch();
    if (!read_ec) {
      // A request for another name (a rebound one) is answered before its body is read.
      if (!shared->access->host_allowed(host_values(parser))) {
        co_await refuse_connection(stream, 421, "Misdirected Request", app::kMisdirectedBody);
        co_return;
      }
      if (!parser.is_done()) {
        std::tie(read_ec, n) = co_await http::async_read(stream, buffer, parser, use_tuple);
        conn->touch();
      }
    }
    if (read_ec) {
      // A client that closes or goes quiet between requests simply ends the connection; one
      // that sent something unreadable is told so before the connection closes.
      bool malformed = read_ec.category() == beast::error_code(http::error::end_of_stream).category() &&
                       read_ec != http::error::end_of_stream && read_ec != http::error::partial_message;
      if (malformed) {
        auto page = error_page(status_for_read_error(read_ec));
        co_await asio::async_write(stream, bytes_answer(head, page, Framing{false}), use_tuple);
      }
      break;
    }

    const auto& req = parser.get();
    Framing framing{req.keep_alive(), req.version() < 11, false};
    Method method = method_from(req.method_string());
    framing.head_only = method == Method::head;
    std::string_view target = req.target();

    Response answer = route(method, target, shared->mode_text, shared->say);
    if (answer.deferred) {
      auto work = std::move(answer.deferred);
      auto task = app::run_blocking(std::move(work));
      answer = co_await std::move(task);
    }
    std::optional<http::message_generator> reply;
    if (answer.file) {
      auto open = [path = *answer.file] { return open_for_reading(path); };
      auto task = app::run_blocking(std::move(open));
      auto opened = co_await std::move(task);
      if (opened) {
        reply.emplace(file_answer(std::move(opened).value(), answer.content_type, framing));
      } else {
        shared->say("Failed to open file: " + opened.error().message);
        answer = not_found(target);
      }
    }
    beast::error_code write_ec;
    if (reply) {
      std::tie(write_ec, std::ignore) = co_await beast::async_write(stream, std::move(*reply), use_tuple);
    } else {
      std::tie(write_ec, std::ignore) = co_await asio::async_write(stream, bytes_answer(head, answer, framing), use_tuple);
    }
    if (write_ec == http::error::short_read) {
      // The file shrank while being sent: the length promised cannot be kept.
      app::logger(app::kLogFrontend)->warn("reading a served file failed: {}", app::describe(write_ec));
    }
    if (write_ec || !framing.keep_alive) break;
  }

  beast::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
}

// Closes the connections that have not moved for kIdleTimeout, every kIdleSweep, until close().
asio::awaitable<void> sweep_idle(std::shared_ptr<ServerShared> shared) {
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) co_return;
      shared->sweep_timer->expires_after(kIdleSweep);
    }
    auto [ec] = co_await shared->sweep_timer->async_wait(use_tuple);
    if (ec) co_return;
    auto cutoff = Connection::now() -
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(kIdleTimeout).count();
    std::vector<std::shared_ptr<Connection>> idle;
    {
      std::lock_guard lock(shared->mutex);
      for (auto& [raw, weak] : shared->open) {
        if (auto c = weak.lock(); c && c->idle_since(cutoff)) idle.push_back(std::move(c));
      }
    }
    for (auto& c : idle) close_on_strand(c);
  }
}

}  // namespace

HttpServer::HttpServer(std::string mode_text, tcp::endpoint endpoint, NoticeSink say, app::AccessSettings access)
    : shared_(std::make_shared<ServerShared>()), endpoint_(endpoint) {
  shared_->mode_text = std::move(mode_text);
  shared_->access_settings = std::move(access);
  // A busy server prints a line for most requests: one write after the handlers that are ready
  // carries them all, instead of a write per request. Deferred work runs on this thread once its
  // current handler is done, so the lines still go out a moment after they were made.
  shared_->say = say ? std::move(say) : NoticeSink([shared = shared_.get()](std::string_view line) {
    if (app::queue_out(line)) asio::defer(shared->executor, [] { app::flush_out(); });
  });
}

HttpServer::~HttpServer() { close(); }

app::Result<void> HttpServer::prepare() const {
  if (shared_->mode_text != "admin" && shared_->mode_text != "public") {
    return app::Error{"Unknown page set: " + app::quoted(shared_->mode_text)};
  }
  return {};
}

asio::awaitable<app::Result<void>> HttpServer::run(std::function<void(const tcp::endpoint&)> on_listening) {
  auto executor = co_await asio::this_coro::executor;
  shared_->executor = executor;
  auto where = endpoint_.address().to_string() + ":" + std::to_string(endpoint_.port());
  acceptor_.emplace(executor);
  auto& acceptor = *acceptor_;
  if (auto ec = app::open_listener(acceptor, endpoint_)) {
    co_return app::Error::chain("Failed to listen on " + where, app::describe(ec));
  }
  shared_->access.emplace(shared_->access_settings, acceptor.local_endpoint());
  if (on_listening) on_listening(acceptor.local_endpoint());
  // The server's own coroutine may run on a strand of the pool: the connections and the sweep
  // get strands of their own over the pool itself, or they would be served one at a time.
  const auto pool = app::Runtime::current().workers().get_executor();
  auto sweep_strand = asio::make_strand(pool);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->sweep_timer.emplace(sweep_strand);
  }
  asio::co_spawn(sweep_strand, sweep_idle(shared_), asio::detached);

  auto take = [shared = shared_](tcp::socket socket) {
    auto conn = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
      shared->open.emplace(conn.get(), conn);
    }
    asio::co_spawn(conn->socket.get_executor(), serve_connection(conn, shared), [](std::exception_ptr e) {
      if (auto what = app::failure_text(e)) app::logger(app::kLogFrontend)->error("connection failed: {}", *what);
    });
  };
  auto report = [](const boost::system::error_code& ec) {
    app::logger(app::kLogFrontend)->warn("accepting a connection failed: {}", app::describe(ec));
  };
  auto accepting = app::accept_connections(acceptor, pool, take, report);
  co_await std::move(accepting);
  co_return app::Result<void>{};
}

void HttpServer::close() {
  if (acceptor_ && acceptor_->is_open()) {
    beast::error_code ignored;
    acceptor_->close(ignored);
  }
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    // The timer belongs to the sweeper's strand: cancelled there.
    if (shared_->sweep_timer) {
      asio::post(shared_->sweep_timer->get_executor(), [shared = shared_] { shared->sweep_timer->cancel(); });
    }
    for (auto& [raw, weak] : shared_->open) {
      if (auto c = weak.lock()) connections.push_back(std::move(c));
    }
  }
  for (auto& c : connections) close_on_strand(c);
}

}  // namespace kestrion::frontend
