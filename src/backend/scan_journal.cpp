// The scan journal's hooks for the WebSocket requests.
#include "backend/scan_journal.hpp"

#include "app/decimal.hpp"
#include "backend/protocol.hpp"
#include "journal/journal.hpp"
#include "journal/local_time.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include <cmath>
#include <filesystem>

namespace kestrion::backend {
namespace {

// The fields after the command word: what the scanner sent.
std::string_view scanned_part(std::string_view text) {
  // Only the first comma splits: "scan,ABC,1" gives "ABC,1", and a text without a comma gives an
  // empty view.
  auto comma = text.find(',');
  return comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
}

}  // namespace

boost::asio::awaitable<AdditionEntry> AdditionEntry::begin(std::string_view text, const store::CartLine& line,
                                                           std::string barcode) {
  AdditionEntry entry;
  // Taken before the row is written, so the time finish() records includes the wait for that
  // write.
  entry.started_ = std::chrono::steady_clock::now();
  entry.journal_ = journal::station_journal();
  // An entry without a journal keeps journal_ null, ticket 0 and no id, and finish() then returns
  // at once.
  if (!entry.journal_) co_return entry;
  journal::NewAddition addition{journal::now_ms(), std::string(scanned_part(text)), line.product_code, line.unit,
                                static_cast<std::int64_t>(line.quantity), std::move(barcode)};
  // The lambda stores the ticket through this pointer into the coroutine's own frame, which stays
  // alive while the write is awaited. Returning `entry` before the write completes would leave the
  // pointer dangling.
  auto* ticket = &entry.ticket_;
  auto write = journal::async_journal_call<std::optional<std::int64_t>>(
      [journal = entry.journal_, ticket, addition = std::move(addition)](auto done) mutable {
        *ticket = journal->begin_addition(std::move(addition), std::move(done));
      },
      boost::asio::use_awaitable);
  entry.id_ = co_await std::move(write);
  co_return entry;
}

boost::asio::awaitable<void> AdditionEntry::finish(const store::AddOutcome& outcome, std::string_view reply) const {
  if (!journal_) co_return;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  // Any kind other than added or unchecked is written as failed, so a new kind needs its own
  // branch here.
  const std::string_view state = outcome.kind == store::AddOutcome::Kind::added       ? journal::state::added
                                 : outcome.kind == store::AddOutcome::Kind::unchecked ? journal::state::unchecked
                                                                                      : journal::state::failed;
  journal::AdditionOutcome written{state, std::string(reply),
                                   outcome.store_status ? std::optional<std::int64_t>(*outcome.store_status)
                                                        : std::nullopt,
                                   took.count()};
  auto write = journal::async_journal_call<bool>(
      [journal = journal_, ticket = ticket_, written = std::move(written)](auto done) mutable {
        // finish_addition calls back without a value, while async_journal_call<bool> expects one.
        // The `true` only fills that place; it says nothing about whether the outcome was stored.
        journal->finish_addition(ticket, std::move(written), [done = std::move(done)]() mutable { done(true); });
      },
      boost::asio::use_awaitable);
  co_await std::move(write);
}

void journal_refused(std::string_view text, std::string_view reply, std::string barcode) {
  const auto word = command_word(text);
  // A refused link_barcode request leaves a row as well; any other command word leaves none.
  if (word != "add_item" && word != "scan" && word != "link_barcode") return;
  auto journal = journal::station_journal();
  if (!journal) return;
  journal->record(journal::NewRecord{journal::now_ms(), std::string(journal::kind::refused),
                                     std::string(scanned_part(text)), std::string(journal::state::refused),
                                     std::string(reply), std::nullopt, std::nullopt, std::move(barcode)});
}

// A null `cart` means the read failed: the row then has no line count, total or lines, and `reply`
// becomes its detail. With a cart, `reply` is not recorded.
void journal_cart_read(const store::CartInfo* cart, std::string_view reply, std::vector<journal::CartCount> lines) {
  auto journal = journal::station_journal();
  if (!journal) return;
  journal::NewRecord record{journal::now_ms(), std::string(journal::kind::cart), "", std::string(journal::state::cart),
                            "", std::nullopt, std::nullopt};
  if (cart) {
    record.line_count = static_cast<std::int64_t>(cart->items.size());
    // Money to the cent: the cart's float total would otherwise show its binary noise.
    record.total = std::round(static_cast<double>(cart->total_price) * 100.0) / 100.0;
    record.cart_lines = std::move(lines);
  } else {
    record.detail = reply;
  }
  journal->record(std::move(record));
}

void journal_sheet(const SheetLines& sheet, std::string_view reply) {
  auto journal = journal::station_journal();
  if (!journal) return;
  // The total is the quantity of the lines whose quantity reads as one; a sheet refused for its
  // length has none.
  std::optional<double> total;
  if (!sheet.too_many()) {
    // Quantities "2", "x" and "3" add up to 5, since an unreadable one counts as 0. The sum is
    // 64-bit because two large 32-bit quantities could already overflow a 32-bit one. A sheet with
    // no lines gets a total of 0, which differs from the absent total of a sheet that is too long.
    std::int64_t quantity = 0;
    for (const auto& line : sheet.lines) quantity += app::parse_u32(line.quantity).value_or(0);
    total = static_cast<double>(quantity);
  }
  journal::NewRecord record{journal::now_ms(), std::string(journal::kind::sheet), "",
                            std::string(journal::state::sheet), "", static_cast<std::int64_t>(sheet.count), total};
  // A sheet's reply is its file; the row keeps the directory, a failure keeps the reply.
  if (reply.starts_with("Error")) {
    record.detail = reply;
  } else {
    // Either separator ends the directory: "out/run/sheet.html" is kept as "out/run". A reply
    // without a separator is kept whole.
    auto slash = reply.find_last_of("/\\");
    record.detail = slash == std::string_view::npos ? std::string(reply) : std::string(reply.substr(0, slash));
  }
  journal->record(std::move(record));
}

boost::asio::awaitable<void> journal_opened() {
  auto journal = journal::station_journal();
  // Skips the wait when the journal has already opened, so later requests go straight on.
  if (!journal || journal->opened()) co_return;
  co_await journal::async_when_opened(*journal, boost::asio::use_awaitable);
}

std::optional<JournalText> journal_text() {
  auto journal = journal::station_journal();
  if (!journal) return std::nullopt;
  // The version is read first: a change that lands in between is sent again next time.
  JournalText out;
  out.version = journal->status_version();
  const auto status = journal->status();
  out.text.assign(kJournalTextPrefix);
  out.available = status.available;
  if (status.available) {
    out.text += "{\"available\":true}";
  } else {
    out.text += "{\"available\":false,\"message\":";
    // Serializing the message as a JSON string adds the quotes and escapes any quotes, backslashes
    // or control characters in it, which would otherwise break the object.
    out.text += boost::json::serialize(boost::json::string_view(status.message.data(), status.message.size()));
    out.text += "}";
  }
  return out;
}

// Pass the version from the JournalText last sent. The test is for difference, not order, and it
// is false without a journal, when journal_text() has nothing to send either.
bool journal_changed_since(std::uint64_t version) {
  auto journal = journal::station_journal();
  return journal && journal->status_version() != version;
}

}  // namespace kestrion::backend
