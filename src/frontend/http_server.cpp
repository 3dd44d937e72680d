// Listener and connections: read a request, let the routes decide, write the answer, repeat
// while the client keeps the connection alive. Embedded files go out straight from static
// storage; barcode files are opened on the blocking-work pool and streamed.
#include "frontend/http_session.hpp"

#include "app/console.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "frontend/response_head.hpp"
#include "platform/platform.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kestrion::frontend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// An idle keep-alive connection, or a client that stalls mid-request, is dropped after this.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
};

std::string describe(const boost::system::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

namespace detail {

// What the listener and its connections share: the read-only page set and the open connections,
// so that close() can reach them.
struct ServerShared {
  std::string mode_text;
  NoticeSink say;
  std::mutex mutex;
  bool closed = false;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> open;
};

}  // namespace detail

namespace {

using detail::ServerShared;

struct OpenedFile {
  beast::file file;
  std::uint64_t size = 0;
};

// Runs on the blocking-work pool. A directory is refused here: POSIX lets it be opened.
app::Result<OpenedFile> open_for_reading(const std::string& path) {
  OpenedFile opened;
  beast::error_code ec;
  opened.file.open(path.c_str(), beast::file_mode::scan, ec);
  if (ec) return app::Error{describe(ec)};
  std::error_code dir_ec;
  if (std::filesystem::is_directory(platform::path_from_utf8(path), dir_ec)) {
    return app::Error{describe(beast::error_code(static_cast<int>(std::errc::is_a_directory),
                                                 boost::system::generic_category()))};
  }
  opened.size = opened.file.size(ec);
  if (ec) return app::Error{describe(ec)};
  return opened;
}

struct OpenOutcome {
  std::shared_ptr<OpenedFile> file;  // null when it could not be opened
  std::string error;
};

// The file is opened on the blocking-work pool; its reads stay small and sequential.
asio::awaitable<OpenOutcome> open_on_pool(std::string path) {
  auto opened = open_for_reading(path);
  if (!opened) co_return OpenOutcome{nullptr, opened.error().message};
  co_return OpenOutcome{std::make_shared<OpenedFile>(std::move(opened).value()), {}};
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

asio::awaitable<beast::error_code> write_buffers(beast::tcp_stream& stream, std::string_view a, std::string_view b) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
  auto [ec, n] = co_await asio::async_write(stream, buffers, use_tuple);
  co_return ec;
}

// Writes a file answer: the header block together with the first chunk, then the rest.
asio::awaitable<beast::error_code> write_file(beast::tcp_stream& stream, std::string& head, OpenedFile& opened,
                                              std::optional<std::string_view> content_type,
                                              Persistence persistence, bool head_only) {
  write_head(head, 200, content_type, opened.size, persistence);
  if (head_only) co_return co_await write_buffers(stream, head, {});
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(opened.size, kFileChunk)));
  std::uint64_t left = opened.size;
  bool first = true;
  while (left > 0 || first) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    beast::error_code ec;
    std::size_t got = want ? opened.file.read(chunk.data(), want, ec) : 0;
    if (ec || (want && got == 0)) {
      // The file shrank or failed while being sent: the length promised cannot be kept.
      app::logger(app::kLogFrontend)->warn("reading a served file failed: {}", ec ? describe(ec) : "end of file");
      co_return ec ? ec : beast::error_code(asio::error::eof);
    }
    left -= got;
    ec = co_await write_buffers(stream, first ? std::string_view(head) : std::string_view{},
                                std::string_view(chunk.data(), got));
    if (ec) co_return ec;
    first = false;
  }
  co_return beast::error_code{};
}

unsigned status_for_read_error(const beast::error_code& ec) {
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit) return 431;
  return 400;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> conn, std::shared_ptr<ServerShared> shared) {
  Registration registration{shared, conn.get()};
  auto& stream = conn->stream;
  beast::flat_buffer buffer;
  std::string head;
  head.reserve(512);

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kIdleTimeout);
    auto [read_ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (read_ec) {
      // A client that closes or goes quiet between requests simply ends the connection; one
      // that sent something unreadable is told so before the connection closes.
      bool malformed = read_ec.category() == beast::error_code(http::error::end_of_stream).category() &&
                       read_ec != http::error::end_of_stream && read_ec != http::error::partial_message;
      if (malformed) {
        auto page = error_page(status_for_read_error(read_ec));
        write_head(head, page.status, page.content_type, page.body_view().size(), Persistence::close);
        co_await write_buffers(stream, head, page.body_view());
      }
      break;
    }

    const auto& req = parser.get();
    Method method = method_from(req.method_string());
    bool keep_alive = req.keep_alive();
    Persistence persistence = !keep_alive             ? Persistence::close
                              : req.version() < 11    ? Persistence::keep_alive_http10
                                                      : Persistence::keep_alive;
    bool head_only = method == Method::head;
    std::string_view target = req.target();

    Response answer = route(method, target, shared->mode_text, shared->say);
    beast::error_code write_ec;
    if (answer.file) {
      auto opened = co_await asio::co_spawn(app::Runtime::current().blocking(), open_on_pool(*answer.file),
                                            asio::use_awaitable);
      if (opened.file) {
        write_ec = co_await write_file(stream, head, *opened.file, answer.content_type, persistence, head_only);
      } else {
        shared->say("Failed to open file: " + opened.error);
        answer = not_found(target);
      }
    }
    if (!answer.file) {
      auto body = answer.body_view();
      write_head(head, answer.status, answer.content_type, body.size(), persistence);
      write_ec = co_await write_buffers(stream, head, head_only ? std::string_view{} : body);
    }
    if (write_ec || !keep_alive) break;
  }

  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

HttpServer::HttpServer(std::string mode_text, tcp::endpoint endpoint, NoticeSink say)
    : shared_(std::make_shared<ServerShared>()), endpoint_(endpoint) {
  shared_->mode_text = std::move(mode_text);
  shared_->say = say ? std::move(say) : NoticeSink([](std::string_view line) { app::print_out(line); });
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
  auto where = endpoint_.address().to_string() + ":" + std::to_string(endpoint_.port());
  acceptor_.emplace(executor);
  auto& acceptor = *acceptor_;
  beast::error_code ec;
  acceptor.open(endpoint_.protocol(), ec);
  // Lets a new front end bind while connections of the previous one are still closing.
  if (!ec) ec = platform::prepare_listening_socket(static_cast<std::uintptr_t>(acceptor.native_handle()));
  if (!ec) acceptor.bind(endpoint_, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return app::Error::chain("Failed to listen on " + where, describe(ec));
  if (on_listening) on_listening(acceptor.local_endpoint());

  for (;;) {
    tcp::socket socket(asio::make_strand(executor));
    auto [accept_ec] = co_await acceptor.async_accept(socket, use_tuple);
    if (accept_ec == asio::error::operation_aborted || !acceptor.is_open()) co_return app::Result<void>{};
    if (accept_ec) {
      // Running out of descriptors or a connection reset before it was taken: the listener
      // itself is fine, so keep accepting after a short breath.
      app::logger(app::kLogFrontend)->warn("accepting a connection failed: {}", describe(accept_ec));
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      auto [pause_ec] = co_await pause.async_wait(use_tuple);
      if (pause_ec) co_return app::Result<void>{};
      continue;
    }
    beast::error_code opt_ec;
    socket.set_option(tcp::no_delay(true), opt_ec);
    auto conn = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) continue;
      shared_->open.emplace(conn.get(), conn);
    }
    asio::co_spawn(conn->stream.get_executor(), serve_connection(conn, shared_), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        app::logger(app::kLogFrontend)->error("connection failed: {}", ex.what());
      }
    });
  }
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
    for (auto& [raw, weak] : shared_->open) {
      if (auto c = weak.lock()) connections.push_back(std::move(c));
    }
  }
  // Each connection is closed on its own strand, where its coroutine runs.
  for (auto& c : connections) {
    asio::post(c->stream.get_executor(), [c] {
      beast::error_code ignored;
      c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      c->stream.close();
    });
  }
}

}  // namespace kestrion::frontend
