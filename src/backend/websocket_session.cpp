// One WebSocket connection: read a text message, print it, dispatch it, send the reply or replies.
#include "backend/websocket_session.hpp"

#include "app/as_result.hpp"
#include "app/console.hpp"
#include "app/logging.hpp"
#include "app/runtime.hpp"
#include "backend/barcode_replies.hpp"
#include "backend/barcode_sheet.hpp"
#include "backend/create_credentials.hpp"
#include "backend/link_rules.hpp"
#include "backend/protocol.hpp"
#include "backend/scan_journal.hpp"
#include "barcodes/scan.hpp"
#include "journal/journal.hpp"
#include "journal/local_time.hpp"
#include "platform/utf8.hpp"
#include "store/add_to_cart.hpp"
#include "store/cart_json.hpp"
#include "store/cart_scraper.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

// g++ 12 may destroy temporaries of a co_await expression twice (lambdas with captures, nested
// co_await, arguments passed by value): such coroutines are created in a statement of their own
// and then awaited.

namespace kestrion::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using app::as_result;
// Messages handed from the connection's reader to its request loop, one at a time; an error
// (the end of the connection) comes through the same way.
using Inbox = asio::experimental::channel<void(boost::system::error_code, std::string)>;
using WebSocketStream = websocket::stream<beast::tcp_stream>;

// The largest request is a sheet of a long cart: about 20 KB for 500 lines. A larger message ends
// the connection with close code 1009 (message too big).
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// Buffers that grew past this for one large message are given back afterwards, so that an open
// connection does not keep holding memory for a message it has long answered.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

// Sends one text message; false when the connection can no longer be written to.
asio::awaitable<bool> send(WebSocketStream& ws, std::string_view reply) {
  std::string repaired;
  if (!platform::is_valid_utf8(reply)) {
    repaired = platform::to_valid_utf8(reply);
    reply = repaired;
  }
  auto [ec, n] = co_await ws.async_write(asio::buffer(reply.data(), reply.size()), as_result);
  co_return !ec;
}

// The peer closed the connection or went away, or the program is stopping: not worth a line.
bool is_normal_end(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted;
}

asio::awaitable<bool> create_credentials(WebSocketStream& ws, app::Credentials credentials,
                                        const app::ModeSender& mode) {
  // Only the administrator page of a station without an account sets one: a program that can
  // reach the port must not swap the buyer's account for its own.
  if (mode.current() == app::AppState::Public) {
    app::print_err(kReplyAccountExists);
    co_return co_await send(ws, kReplyAccountExists);
  }
  // The file is written and synced on the blocking pool so that other connections keep going.
  auto write = [credentials = std::move(credentials)] { return handle_create_credentials(credentials); };
  auto task = app::run_blocking(std::move(write));
  auto outcome = co_await std::move(task);
  if (!outcome.ok) co_return co_await send(ws, outcome.reply);
  app::print_out("Credentials file created!");
  if (!co_await send(ws, outcome.reply)) co_return false;
  app::print_out("Initiating state transition to Public");
  mode.send(app::AppState::Public);
  co_return co_await send(ws, kReplyStateChanged);
}

// What one connection remembers between its requests.
struct ConnectionState {
  ScanOptions options;
  // The last barcode this page was told is unknown, and what it said: a link made for it next
  // keeps the barcode's data.
  std::string unknown_key;
  std::string unknown_json;
};

asio::awaitable<bool> add_item(WebSocketStream& ws, std::string_view text, store::CartLine line, StoreLink& link,
                               std::string barcode = {}) {
  CartWatch& cart = link.cart();
  // The cart kept from before a stop comes first: it is what this addition's line grows from.
  auto recalled = cart.wait_recalled();
  co_await std::move(recalled);
  // The journal's row is written before anything goes to the store.
  auto journal_begin = AdditionEntry::begin(text, line, std::move(barcode));
  const AdditionEntry entry = co_await std::move(journal_begin);
  auto use = link.use();
  store::AddOutcome outcome;
  const LineKey key{line.product_code, line.unit};
  if (!use) {
    // While the store is not ready nothing is tried: the page keeps the scan and sends it again.
    outcome.reason = store_unavailable_error(link.state());
  } else {
    auto first_read = cart.wait_first_read();
    co_await std::move(first_read);
    cart.begin_addition(key);
    // A private copy: a token renewed by a re-login lives only as long as this request.
    auto task = store::handle_add_item(line, store::Session(*use->session), use->credentials);
    outcome = co_await std::move(task);
    // The line did not reach the store, and the store as a whole is the reason: the pages must
    // not go on showing it ready.
    if (outcome.store_failure) link.report(*outcome.store_failure);
  }
  const std::string reply = addition_reply(line, outcome);
  // The page hears of the addition only once the journal holds its outcome.
  auto journal_finish = entry.finish(outcome, reply);
  co_await std::move(journal_finish);
  if (use) {
    std::optional<TrackedAddition> counts;
    if (outcome.kind != store::AddOutcome::Kind::failed)
      counts = TrackedAddition{entry.ticket(), entry.row_id(), line.quantity, outcome.added()};
    cart.end_addition(key, counts);
  }
  co_return co_await send(ws, reply);
}

// A refusal that is the whole answer to a scan: printed, journaled, replied.
asio::awaitable<bool> refuse_scan(WebSocketStream& ws, std::string_view text, std::string reply,
                                  std::string barcode = {}) {
  app::print_err(reply);
  journal_refused(text, reply, std::move(barcode));
  co_return co_await send(ws, reply);
}

// A scan: a product line goes the way of add_item (same checks, same replies); a linked barcode
// adds its line; an unknown one asks the page for its link.
asio::awaitable<bool> scan(WebSocketStream& ws, std::string_view text, const request::Scan& scan, StoreLink& link,
                           ConnectionState& state) {
  co_await journal_opened();
  auto reading = barcodes::read_scan(scan.text, state.options.gs_substitute);
  if (auto* line = std::get_if<barcodes::LineScan>(&reading)) {
    const std::string as_add_item = "add_item," + line->code + "," + line->unit + "," + line->quantity;
    Request request = parse_request(as_add_item);
    if (auto* item = std::get_if<request::AddItem>(&request)) {
      auto task = add_item(ws, text, std::move(item->line), link);
      co_return co_await std::move(task);
    }
    const std::string reply(std::get<request::Invalid>(request).reply);
    auto task = refuse_scan(ws, text, reply);
    co_return co_await std::move(task);
  }
  if (auto* barcode = std::get_if<barcodes::BarcodeData>(&reading)) {
    std::string json = barcodes::to_json(*barcode);
    auto journal = journal::station_journal();
    auto linked = journal ? journal->find_link(barcode->key) : std::nullopt;
    if (!linked) {
      state.unknown_key = barcode->key;
      state.unknown_json = json;
      std::string reply = unknown_barcode_reply(json);
      auto task = refuse_scan(ws, text, std::move(reply), std::move(json));
      co_return co_await std::move(task);
    }
    const std::string told = barcode_message(with_expired(json, journal::format_day(journal::local_day_of(journal::now_ms()))));
    if (!co_await send(ws, told)) co_return false;
    store::CartLine line{linked->product_code, linked->unit, static_cast<std::uint32_t>(linked->quantity)};
    auto task = add_item(ws, text, std::move(line), link, std::move(json));
    co_return co_await std::move(task);
  }
  std::string reply;
  if (auto* unreadable = std::get_if<barcodes::Unreadable>(&reading)) {
    reply = unreadable_barcode_reply(unreadable->reason);
  } else if (auto* refused = std::get_if<barcodes::Refused>(&reading)) {
    reply = refused_scan_reply(refused->reason);
  } else {
    reply = refused_scan_reply("the scan is empty");
  }
  auto task = refuse_scan(ws, text, std::move(reply));
  co_return co_await std::move(task);
}

asio::awaitable<bool> link_barcode(WebSocketStream& ws, request::LinkBarcode& request, ConnectionState& state) {
  journal::Link link{request.key, request.line.product_code, request.line.unit, request.line.quantity,
                     journal::now_ms(), request.key == state.unknown_key ? state.unknown_json : std::string()};
  if (auto problem = link_problem(link)) co_return co_await send(ws, link_refused_reply(request.key, *problem));
  auto journal = journal::station_journal();
  if (!journal) co_return co_await send(ws, link_refused_reply(request.key, "the station keeps no journal"));
  auto save = journal::async_journal_call<app::Result<void>>(
      [journal, link](auto done) { journal->save_links({link}, std::move(done)); }, asio::use_awaitable);
  const app::Result<void> saved = co_await std::move(save);
  if (!saved) co_return co_await send(ws, link_refused_reply(request.key, saved.error().message));
  app::print_out(linked_reply(request.key, request.line));
  co_return co_await send(ws, linked_reply(request.key, request.line));
}

asio::awaitable<bool> unlink_barcode(WebSocketStream& ws, const request::UnlinkBarcode& request) {
  auto journal = journal::station_journal();
  if (!journal) co_return co_await send(ws, unlinked_reply(request.key, false));
  auto remove = journal::async_journal_call<app::Result<bool>>(
      [journal, key = request.key](auto done) { journal->remove_link(key, std::move(done)); }, asio::use_awaitable);
  const app::Result<bool> removed = co_await std::move(remove);
  if (!removed) co_return co_await send(ws, unlink_failed_reply(request.key, removed.error().message));
  co_return co_await send(ws, unlinked_reply(request.key, *removed));
}

asio::awaitable<bool> import_links(WebSocketStream& ws, const request::ImportLinks& request) {
  auto journal = journal::station_journal();
  if (!journal) co_return co_await send(ws, import_failed_reply("the station keeps no journal"));
  auto read = journal::parse_links_csv(request.csv, link_problem);
  if (!read.refused.empty()) co_return co_await send(ws, import_refused_reply(refused_rows_text(read.refused)));
  const auto now = journal::now_ms();
  for (auto& link : read.links) link.linked_ms = now;
  const std::size_t count = read.links.size();
  auto save = journal::async_journal_call<app::Result<void>>(
      [journal, links = std::move(read.links)](auto done) mutable { journal->save_links(std::move(links), std::move(done)); },
      asio::use_awaitable);
  const app::Result<void> saved = co_await std::move(save);
  if (!saved) co_return co_await send(ws, import_failed_reply(saved.error().message));
  app::print_out(links_imported_reply(count));
  co_return co_await send(ws, links_imported_reply(count));
}

// How a scan would be read, for the scanner check page: nothing is added or journaled.
asio::awaitable<bool> read_scan(WebSocketStream& ws, const request::ReadScan& request, const ConnectionState& state) {
  co_await journal_opened();
  const auto reading = barcodes::read_scan(request.text, state.options.gs_substitute);
  std::optional<journal::Link> linked;
  if (const auto* barcode = std::get_if<barcodes::BarcodeData>(&reading)) {
    if (auto journal = journal::station_journal()) linked = journal->find_link(barcode->key);
  }
  co_return co_await send(ws, scan_reading_message(scan_reading_json(reading, linked, state.options.gs_substitute)));
}

asio::awaitable<bool> get_links(WebSocketStream& ws) {
  co_await journal_opened();
  auto journal = journal::station_journal();
  const std::string reply = links_message(links_json(journal ? journal->links() : std::vector<journal::Link>{}));
  co_return co_await send(ws, reply);
}

// The store state, and while the store cannot be reached a try at once: the page asks when it
// comes back to the window.
asio::awaitable<bool> get_status(WebSocketStream& ws, StoreLink& link) {
  link.try_now();
  const std::string reply = status_json(link.state(), link.version(), std::chrono::steady_clock::now());
  co_return co_await send(ws, reply);
}

// Back to the administrator page, to enter the account again, in any store state: only the
// station's own pages of the station's own user get here, and the operator page asks first.
asio::awaitable<bool> change_account(WebSocketStream& ws, const app::ModeSender& mode) {
  app::print_out("Initiating state transition to Admin");
  mode.send(app::AppState::Admin);
  co_return co_await send(ws, kReplyStateChangedToAdmin);
}

asio::awaitable<bool> get_cart(WebSocketStream& ws, StoreLink& link) {
  auto use = link.use();
  if (!use) {
    const std::string reply = cart_unreadable_reply(store_unavailable_error(link.state()));
    co_return co_await send(ws, reply);
  }
  auto reading = link.cart().read(*use->session, link);
  const store::CartRead read = co_await std::move(reading);
  const std::string reply = read.cart ? store::cart_to_json(*read.cart) : cart_unreadable_reply(read.cart.error().message);
  co_return co_await send(ws, reply);
}

// The sheet is written on the blocking pool: a long one takes a while.
asio::awaitable<bool> create_barcodes(WebSocketStream& ws, request::CreateBarcodes& sheet) {
  auto lines = std::make_shared<const SheetLines>(std::move(sheet));
  auto generate = [lines] { return generate_barcode_sheet(*lines); };
  auto task = app::run_blocking(std::move(generate));
  const std::string reply = co_await std::move(task);
  journal_sheet(*lines, reply);
  co_return co_await send(ws, reply);
}

asio::awaitable<bool> refuse_invalid(WebSocketStream& ws, std::string_view text, const request::Invalid& invalid) {
  app::print_err(invalid.reply);
  journal_refused(text, invalid.reply);
  co_return co_await send(ws, invalid.reply);
}

// One request being answered: the connection's parts and the message as it arrived.
struct Exchange {
  WebSocketStream& ws;
  std::string_view text;
  StoreLink& link;
  const app::ModeSender& mode;
  ConnectionState& state;
};

// One handler for each kind of request, visited: a kind without a handler does not build.
struct Handlers {
  const Exchange& x;
  using Task = asio::awaitable<bool>;

  Task operator()(request::GetCart&) const { return get_cart(x.ws, x.link); }
  Task operator()(request::AddItem& r) const { return add_item(x.ws, x.text, std::move(r.line), x.link); }
  Task operator()(request::CreateCredentials& r) const {
    return create_credentials(x.ws, std::move(r.credentials), x.mode);
  }
  Task operator()(request::CreateBarcodes& r) const { return create_barcodes(x.ws, r); }
  Task operator()(request::GetStatus&) const { return get_status(x.ws, x.link); }
  Task operator()(request::ChangeAccount&) const { return change_account(x.ws, x.mode); }
  Task operator()(request::Scan& r) const { return scan(x.ws, x.text, r, x.link, x.state); }
  Task operator()(request::LinkBarcode& r) const { return link_barcode(x.ws, r, x.state); }
  Task operator()(request::UnlinkBarcode& r) const { return unlink_barcode(x.ws, r); }
  Task operator()(request::GetLinks&) const { return get_links(x.ws); }
  Task operator()(request::ImportLinks& r) const { return import_links(x.ws, r); }
  Task operator()(request::ReadScan& r) const { return read_scan(x.ws, r, x.state); }
  Task operator()(request::Invalid& r) const { return refuse_invalid(x.ws, x.text, r); }
  Task operator()(request::Unknown&) const { return send(x.ws, kReplyUnknown); }
};

// Handles one request; false when a reply could not be sent.
asio::awaitable<bool> dispatch(const Exchange& exchange, Request& request) {
  auto task = std::visit(Handlers{exchange}, request);
  co_return co_await std::move(task);
}



// Reads messages and hands them over one at a time; ends after handing over the end of the
// connection, or when the request loop has gone.
asio::awaitable<void> read_messages(WebSocketStream& ws, Inbox& inbox) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, size] = co_await ws.async_read(buffer, as_result);
    if (ec) {
      std::string nothing;
      co_await inbox.async_send(ec, std::move(nothing), as_result);
      co_return;
    }
    // Binary messages get no reply; pings, pongs and the close frame never surface here.
    if (!ws.got_text()) continue;
    const auto data = buffer.cdata();
    std::string text(static_cast<const char*>(data.data()), data.size());
    if (buffer.capacity() > kKeptBufferBytes) buffer = beast::flat_buffer();
    auto [gone] = co_await inbox.async_send(boost::system::error_code{}, std::move(text), as_result);
    if (gone) co_return;
  }
}

// Handles the messages in order; between them, sends the store state whenever it changed.
// Being the connection's only writer, it never writes while a reply is being written.
asio::awaitable<void> serve_requests(WebSocketStream& ws, Inbox& inbox, StoreLink& link, Wake& changes,
                                     const app::ModeSender& mode, ScanOptions options) {
  std::string line;  // reused for the console lines of this connection
  ConnectionState state{options, {}, {}};
  // A page assumes the journal works: it hears at once when it does not, and after a reply
  // whenever that changed.
  std::uint64_t journal_seen = 0;
  if (auto state = journal_text()) {
    journal_seen = state->version;
    if (!state->available && !co_await send(ws, state->text)) {
      inbox.close();
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().cancel(ignored);
      co_return;
    }
  }
  std::uint64_t told = link.change_count();
  std::uint64_t checks_told = link.cart().sequence();
  for (;;) {
    // A change that came while a request was handled is told right after its reply.
    if (const auto now = link.change_count(); now != told) {
      told = now;
      const std::string status = status_message(status_json(link.state(), link.version(), std::chrono::steady_clock::now()));
      if (!co_await send(ws, status)) break;
      continue;
    }
    // So is what a cart read showed of the additions.
    if (const auto now = link.cart().sequence(); now != checks_told) {
      bool sent = true;
      for (const auto& message : link.cart().messages_after(checks_told)) {
        if (!(sent = co_await send(ws, message))) break;
      }
      checks_told = now;
      if (!sent) break;
      continue;
    }
    // Both waits in one group whose completion carries both results: a message that was taken
    // from the inbox just as a store change ended the wait is still handled (with `||`, the
    // losing side's result is dropped, and such a request never got its reply).
    auto [order, ec, text, wake_ec] =
        co_await asio::experimental::make_parallel_group(inbox.async_receive(asio::deferred),
                                                         changes.async_receive(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (ec == asio::experimental::error::channel_cancelled) {
      // Only the store changed: the loop's top tells the page. Both waits cancelled: the
      // connection is being ended from outside.
      if (wake_ec) break;
      continue;
    }
    if (ec) {
      if (!is_normal_end(ec)) app::print_err("WebSocket error: " + ec.message());
      break;
    }
    Request request = parse_request(text);
    compose_line(line, "Received WebSocket message: ", shown_message(text));
    if (std::holds_alternative<request::Unknown>(request)) {
      // Nothing happens between the two lines of an unknown request: one write carries both,
      // which halves the console cost of the busiest path.
      line.append("\nUnknown message type received: ").append(text);
    }
    app::print_out(line);
    const Exchange exchange{ws, text, link, mode, state};
    if (!co_await dispatch(exchange, request)) break;
    if (journal_changed_since(journal_seen)) {
      auto state = journal_text();
      journal_seen = state->version;
      if (!co_await send(ws, state->text)) break;
    }
    if (line.capacity() > kKeptBufferBytes) std::string().swap(line);
  }
  // The reader may still wait for a message: let it go.
  inbox.close();
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().cancel(ignored);
}

}  // namespace

asio::awaitable<void> handle_websocket(beast::tcp_stream stream, beast::http::request<beast::http::string_body> upgrade,
                                       std::shared_ptr<StoreLink> link, app::ModeSender mode, ScanOptions options,
                                       bool path_not_text) {
  WebSocketStream ws(std::move(stream));
  // A handshake must finish in time; an idle operator page stays connected all day.
  websocket::stream_base::timeout timeouts{kHandshakeTimeout, websocket::stream_base::none(), false};
  ws.set_option(timeouts);
  auto [accept_ec] = co_await ws.async_accept(upgrade, as_result);
  if (accept_ec) co_return;
  if (path_not_text) {
    app::print_err("Invalid UTF-8 sequence in path");
    co_return;
  }
  ws.text(true);
  ws.read_message_max(kMaxMessageBytes);
  auto executor = co_await asio::this_coro::executor;
  Inbox inbox(executor, 0);
  std::shared_ptr<Wake> changes = link->watch(executor);
  co_await (read_messages(ws, inbox) && serve_requests(ws, inbox, *link, *changes, mode, options));
}

}  // namespace kestrion::backend
