// What the WebSocket requests leave in the scan journal, and the "journal,{json}" text that tells
// the page whether the journal works. Every hook does nothing when the station has no journal.
#pragma once

#include "backend/sheet_lines.hpp"
#include "journal/cart_memory.hpp"
#include "store/add_to_cart.hpp"
#include "store/cart.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::journal {
class Journal;
}

namespace kestrion::backend {

// The prefix of the unsolicited text that carries the journal's state to the page.
inline constexpr std::string_view kJournalTextPrefix = "journal,";

// One addition from its `sending` row to its outcome.
class AdditionEntry {
 public:
  // Writes the `sending` row (before anything goes to the store). `text` is the request as
  // received; the scan is what follows "add_item," or "scan,". `barcode`: a barcode scan's data
  // (JSON), empty for a product line.
  static boost::asio::awaitable<AdditionEntry> begin(std::string_view text, const store::CartLine& line,
                                                     std::string barcode = {});
  // The store has answered (or not): `reply` is what the page gets, once this completes, which
  // is when the journal has committed the outcome, or at once when the journal is unavailable.
  boost::asio::awaitable<void> finish(const store::AddOutcome& outcome, std::string_view reply) const;

  // The journal's name for the row (0 without a journal), and its id once written.
  std::int64_t ticket() const { return ticket_; }
  std::optional<std::int64_t> row_id() const { return id_; }

 private:
  std::shared_ptr<journal::Journal> journal_;
  std::int64_t ticket_ = 0;
  std::optional<std::int64_t> id_;
  std::chrono::steady_clock::time_point started_;
};

// A scan that added nothing ("Invalid quantity", an unknown barcode...); only add_item and scan
// requests are scans. `barcode`: what a barcode scan's barcode said (JSON), or empty.
void journal_refused(std::string_view text, std::string_view reply, std::string barcode = {});
// A cart read: its line count, total and lines, or the reply that says why it could not be read.
void journal_cart_read(const store::CartInfo* cart, std::string_view reply, std::vector<journal::CartCount> lines);
// A barcode sheet request (its line count and the lines' total quantity) and the generator's reply.
void journal_sheet(const SheetLines& sheet, std::string_view reply);

// Completes once the journal has read its links from the file (or found the file unusable): a
// scan answered before would not know a linked barcode. At once without a journal.
boost::asio::awaitable<void> journal_opened();

// The journal's state for the page: "journal,{"available":true}" or
// "journal,{"available":false,"message":"Scan journal unavailable: ..."}", with the status
// version it describes; nothing without a journal.
struct JournalText {
  std::string text;
  bool available = true;
  std::uint64_t version = 0;
};
std::optional<JournalText> journal_text();
// Whether the journal's state changed since `version`.
bool journal_changed_since(std::uint64_t version);

}  // namespace kestrion::backend
