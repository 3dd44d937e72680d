// Beast server for the simulator: accept loop, plain or TLS connections, request parsing and writing.
#include "store_sim/server.hpp"

#include "store_sim/tls_files.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <tuple>

namespace kestrion::store_sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The deadline is set once before a request's header is read and also covers its body and the
// answer. It is set anew for the next request and after a deliberate pause.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// 16 MiB, or 16777216 bytes. A larger body makes the parser fail, and since that error is not a
// normal end, the client gets a 400.
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;

// Formats the current time in the form the Date header requires, in GMT. gmtime_r fills the local
// tm instead of a shared static one, and the text of 29 characters fits the buffer with room to
// spare.
std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Copies the request into strings of its own, so the store's log can keep it after the parser is
// gone. Taking the method as text keeps methods unknown to Beast readable too.
HttpRequest to_store_request(const http::request<http::string_body>& req) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  // Beast keeps the fields in arrival order with their names as written on the wire.
  for (const auto& f : req.base()) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = req.body();
  return r;
}

// Takes the store's answer by rvalue and moves its body out, so the caller must not use that body
// afterwards. The request supplies the HTTP version, the keep-alive choice and whether it was a
// HEAD.
http::response<http::string_body> to_beast_response(HttpResponse&& resp, const http::request<http::string_body>& req) {
  http::response<http::string_body> res{static_cast<http::status>(resp.status), req.version()};
  res.set(http::field::date, http_date());
  res.set(http::field::server, "Apache");
  // insert adds a field next to others of the same name, where set would replace them. An answer
  // that sets both JSESSIONID and ROUTEID needs two Set-Cookie fields.
  for (auto& [name, value] : resp.headers) res.insert(name, value);
  res.keep_alive(req.keep_alive());
  if (req.method() == http::verb::head) {
    // A HEAD answer states the length a GET would have had but carries no body. prepare_payload
    // would measure the empty body and announce 0.
    res.content_length(resp.body.size());
  } else {
    res.body() = std::move(resp.body);
    res.prepare_payload();
  }
  return res;
}

// Lists the errors that mean the client left, fell silent or was cut off. For these no answer is
// attempted; other errors count as a malformed request in serve_requests.
bool is_normal_end(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == beast::error::timeout || ec == ssl::error::stream_truncated;
}

// Reads requests one after another on one connection and answers each from the store.
template <class Stream>
asio::awaitable<void> serve_requests(Stream& stream, Store& store, bool verbose) {
  // Lives as long as the connection, because one read can already bring in the first bytes of the
  // next request. A new buffer for each request would lose them.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles a single message, so each request gets a fresh one. The body limit must be
    // set before reading starts.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    // The header is read on its own so that an Expect field can be answered before the body is
    // awaited. The later steps store their results in the same ec, which lets one check below
    // cover all of them.
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    // Clients that ask before sending a body (curl does above 1 KB) get their go-ahead at once.
    if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_ahead{http::status::continue_, parser.get().version()};
      std::tie(ec, n) = co_await http::async_write(stream, go_ahead, asio::as_tuple(asio::use_awaitable));
    }
    // A request without a body is already complete after its header, and there is nothing more to
    // wait for.
    if (!ec && !parser.is_done()) {
      std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    }
    if (ec) {
      // A partial message means the client hung up halfway through, so it gets no answer either.
      if (!is_normal_end(ec) && ec != http::error::partial_message) {
        // A request that cannot be parsed gets a 400 and the connection ends, as servers do.
        http::response<http::string_body> bad{http::status::bad_request, 11};
        bad.set(http::field::content_type, "text/plain");
        bad.body() = "Bad Request\n";
        bad.keep_alive(false);
        bad.prepare_payload();
        // The result is ignored because the connection ends here whether or not the client
        // received the 400.
        co_await http::async_write(stream, bad, asio::as_tuple(asio::use_awaitable));
      }
      co_return;
    }
    // Refers to data inside the parser, which must stay alive until the response has been built
    // from it.
    const auto& req = parser.get();
    HttpRequest request = to_store_request(req);
    // Recorded on arrival, so the log shows a held request at once and keeps the order of arrival.
    store.record(request);
    // The order is record, pause, drop, answer. A dropped request is therefore logged and delayed
    // like others, but never reaches answer and changes no cart or session.
    if (const auto pause = store.delay_for(request); pause.count() > 0) {
      // Only this connection waits; the others are served meanwhile, as by a slow real store.
      asio::steady_timer timer(co_await asio::this_coro::executor, pause);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      // The pause can last up to 120 seconds with both delay knobs at their maximum, longer than
      // the 60-second deadline set earlier. Without this line the write of the answer could time
      // out at once.
      beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    }
    if (store.drops(request)) {
      if (verbose) std::cerr << "store_sim: " << req.method_string() << ' ' << req.target() << " -> closed unanswered" << std::endl;
      co_return;
    }
    HttpResponse response = store.answer(request);
    if (verbose) std::cerr << "store_sim: " << req.method_string() << ' ' << req.target() << " -> " << response.status << std::endl;
    auto res = to_beast_response(std::move(response), req);
    const bool keep_alive = res.keep_alive();
    auto [wec, written] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !keep_alive) co_return;
  }
}

// The coroutine owns the socket, which closes when the stream is destroyed. Shutting down the
// sending side first signals the end of the data; an error there is ignored since the client may
// already be gone.
asio::awaitable<void> serve_plain(tcp::socket socket, Store& store, bool verbose) {
  beast::tcp_stream stream(std::move(socket));
  co_await serve_requests(stream, store, verbose);
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve_tls(tcp::socket socket, ssl::context& ctx, Store& store, bool verbose) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), ctx);
  beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  // Without a finished handshake there is no channel to send an HTTP error on, so the connection
  // simply ends.
  if (ec) co_return;
  co_await serve_requests(stream, store, verbose);
  // Gives the closing TLS exchange five seconds, so a client that never replies cannot hold the
  // connection open.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

// A null tls pointer means plain HTTP. The acceptor, context and store are borrowed, so they must
// outlive this coroutine's run; run_server keeps them while ioc.run() blocks.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, ssl::context* tls, Store& store, bool verbose) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing the acceptor in the signal handler ends the pending accept with this error, which is
    // how the loop stops.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;  // e.g. too many open files: keep serving the connections we have
    // Runs when a connection's coroutine finishes; a null pointer means it ended normally. A
    // standard exception from one connection is logged here and does not reach the accept loop.
    auto on_end = [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::cerr << "store_sim: connection failed: " << ex.what() << std::endl;
      }
    };
    if (tls) {
      asio::co_spawn(executor, serve_tls(std::move(socket), *tls, store, verbose), on_end);
    } else {
      asio::co_spawn(executor, serve_plain(std::move(socket), store, verbose), on_end);
    }
  }
}

// Returns a message on failure and nullopt on success. The options leave TLS 1.2 and later. The
// certificate is loaded first, so OpenSSL can refuse a private key that does not belong to it.
std::optional<std::string> load_tls(ssl::context& ctx, const TlsFiles& files) {
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  ctx.use_certificate_chain_file(files.certificate.string(), ec);
  if (ec) return "cannot read certificate " + files.certificate.string() + ": " + ec.message();
  ctx.use_private_key_file(files.private_key.string(), ssl::context::pem, ec);
  if (ec) return "cannot read private key " + files.private_key.string() + ": " + ec.message();
  return std::nullopt;
}

}  // namespace

int run_server(const Options& options, Store& store) {
  // One thread calls run, and all connections share it. Store code runs without interruption
  // between two co_awaits, which is why the store needs no locks; running ioc on more threads
  // would break that.
  asio::io_context ioc(1);

  std::unique_ptr<ssl::context> tls;
  if (options.tls_dir) {
    tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    if (auto problem = load_tls(*tls, tls_files_in(*options.tls_dir))) {
      std::cerr << "store_sim: " << *problem << std::endl;
      return 1;
    }
  }

  tcp::acceptor acceptor(ioc);
  const std::string where = options.host + ":" + std::to_string(options.effective_port());
  beast::error_code ec;
  const auto address = asio::ip::make_address(options.host, ec);
  if (ec) {
    std::cerr << "store_sim: invalid host " << options.host << ": " << ec.message() << std::endl;
    return 1;
  }
  const tcp::endpoint endpoint(address, options.effective_port());
  // From here on each step runs only while ec is clear, so the message below reports the first
  // step that failed.
  acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only lets a restart bind over old TIME_WAIT connections; a live listener still blocks it.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "store_sim: cannot listen on " << where << ": " << ec.message() << std::endl;
    return 1;
  }

  const std::string scheme = tls ? "https" : "http";
  // An IPv6 address needs brackets in a URL to keep its colons apart from the port: "::1" is shown
  // as "[::1]".
  const std::string shown_host = address.is_v6() ? "[" + options.host + "]" : options.host;
  // Printed after listen has succeeded, so whoever waits for this line can connect straight away.
  // The port is read back from the socket and is thus the one really in use.
  std::cout << "store_sim listening on " << scheme << "://" << shown_host << ":" << acceptor.local_endpoint().port()
            << std::endl;

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // Stopping the context makes run return without waiting for open connections. The lambda refers
  // to locals of this function, which stay valid because run has not returned yet.
  signals.async_wait([&](const beast::error_code&, int) {
    acceptor.close();
    ioc.stop();
  });
  // This only queues the loop. Clients that connect before run starts wait in the listen backlog.
  asio::co_spawn(ioc, accept_loop(acceptor, tls.get(), store, options.verbose), asio::detached);
  ioc.run();
  return 0;
}

}  // namespace kestrion::store_sim
