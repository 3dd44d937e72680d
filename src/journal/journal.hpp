// The scan journal: one writer thread owning the station's database file, fed through a queue,
// so that no scan ever waits on the disk or on another program's lock.
//
// Writes submitted together are committed together (one transaction per batch). When the file
// cannot be opened or written, the journal becomes unavailable: its status says why (the page
// shows it), the reason is printed once per outage on the error stream, writes are dropped
// instead of waited for, and the writer tries the file again every `retry`. The outage ends
// (with one line on standard output) only when a write went in, not when the file merely opens
// again. A file that is not a database, a damaged one (found before anything is written into
// it), or one from a newer station is never written, moved or deleted.
#pragma once

#include "app/errors.hpp"
#include "journal/cart_memory.hpp"
#include "journal/entries.hpp"
#include "journal/entry.hpp"
#include "journal/links.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrion::journal {

struct JournalOptions {
  std::filesystem::path path;
  // Rows received more than this many days ago are removed at start and once a day; 0 keeps all.
  int keep_days = 400;
  std::chrono::milliseconds retry = std::chrono::seconds(2);
  // How long one write waits for another program's lock before the journal counts as unavailable.
  int busy_timeout_ms = 250;
};

struct JournalStatus {
  bool available = true;
  std::string message;  // "Scan journal unavailable: ..." when not available
};

// An addition request as the station received it.
struct NewAddition {
  std::int64_t time_ms = 0;
  std::string scan;
  std::string product_code;
  std::string unit;
  std::int64_t quantity = 0;
  std::string barcode;  // a barcode scan's data (JSON), or empty
};

// How an addition's request ended: `added` (the store answered yes), `failed` (nothing reached
// the store) or `unchecked` (the request was written, its answer never came).
struct AdditionOutcome {
  std::string_view state = state::failed;
  std::string detail;  // the reply the page got
  std::optional<std::int64_t> store_status;
  std::int64_t duration_ms = 0;
};

// A request written once, in its final state: a refusal, a cart read, a sheet.
struct NewRecord {
  std::int64_t time_ms = 0;
  std::string kind;
  std::string scan;
  std::string state;
  std::string detail;
  std::optional<std::int64_t> line_count;
  std::optional<double> total;
  std::string barcode;  // a barcode scan's data (JSON), or empty
  std::vector<CartCount> cart_lines;  // a cart read's lines, kept for the next run's cart check
};

// Names one addition's row from its first write on, also while the row is only held in memory.
using AdditionTicket = std::int64_t;

class Journal {
 public:
  // Starts the writer, which opens (creating it owner-only when missing), migrates, marks the rows
  // a stop left `sending` as `unchecked`, and prunes old rows.
  explicit Journal(JournalOptions options);
  // Writes what was submitted, then stops the writer.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::filesystem::path& path() const { return options_.path; }
  JournalStatus status() const;
  // Grows by one at every change of status().
  std::uint64_t status_version() const { return status_version_.load(std::memory_order_acquire); }

  // Whether the first attempt to open the file has finished: the links are in memory, or the
  // file was found unusable. Before that a look-up finds no link, even one the file holds.
  bool opened() const { return opened_.load(std::memory_order_acquire); }
  // Runs `done` once the first open attempt has finished: at once when it has, otherwise on the
  // writer thread.
  void when_opened(std::function<void()> done);

  // Writes the addition's `sending` row; `done` gets its row id once committed, or nothing at
  // once when the journal is unavailable (the row is then held and written when the file takes
  // it). `done` runs on the writer thread or the caller's.
  AdditionTicket begin_addition(NewAddition addition, std::function<void(std::optional<std::int64_t>)> done);
  // The addition's outcome; `done` runs once it is committed, or at once when the journal is
  // unavailable (the outcome is then held like every write).
  void finish_addition(AdditionTicket ticket, AdditionOutcome outcome, std::function<void()> done = {});
  // What a cart read showed of an addition: `confirmed`, `not in cart` or `unclear`.
  void settle_addition(AdditionTicket ticket, std::string_view state, std::string detail);
  void record(NewRecord record);
  // The cart check's start: the last cart the file holds and the additions since, read once
  // after the first open (empty when the file could not be read); `done` runs on the writer
  // thread. The additions get tickets of this run.
  void recall_cart(std::function<void(CartMemory)> done);
  // How many writes wait in memory for the file to take them.
  std::size_t held_writes() const;
  // `done` runs once everything submitted before it is written or dropped.
  void flush(std::function<void()> done);
  void flush_and_wait();

  // The links are looked up in memory: read from the file when it is opened, changed together
  // with it. While the file was never opened there are none.
  std::optional<Link> find_link(std::string_view key) const;
  std::vector<Link> links() const;
  // Adds or replaces links in one transaction: all or none. `done` gets the failure when the
  // journal is unavailable (then at once) or the write failed; it runs on the writer thread.
  void save_links(std::vector<Link> links, std::function<void(app::Result<void>)> done);
  // `done` gets whether there was such a link.
  void remove_link(std::string key, std::function<void(app::Result<bool>)> done);

  // Reads through a connection of its own (blocking: call it from the blocking-work pool) after
  // what was submitted before is written. Fails while the journal is unavailable.
  app::Result<std::vector<Entry>> read(std::int64_t from_ms, std::int64_t to_ms, Order order);
  app::Result<void> for_each(std::int64_t from_ms, std::int64_t to_ms, const std::function<void(const Entry&)>& each);

 private:
  struct Job;
  class Writer;
  void submit(Job job);
  void run();
  AdditionTicket next_ticket() { return next_ticket_.fetch_add(1, std::memory_order_relaxed); }
  void announce_opened();

  JournalOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> queue_;   // guarded by mutex_
  mutable std::mutex links_mutex_;
  std::unordered_map<std::string, Link> links_;  // guarded by links_mutex_
  bool stopping_ = false;    // guarded by mutex_
  JournalStatus status_;     // guarded by mutex_
  std::atomic<bool> available_{true};
  std::atomic<std::uint64_t> status_version_{0};
  std::atomic<AdditionTicket> next_ticket_{1};
  std::atomic<std::size_t> held_count_{0};
  std::atomic<bool> opened_{false};
  std::vector<std::function<void()>> opened_waiters_;  // guarded by mutex_
  std::unique_ptr<Writer> writer_;
  std::thread thread_;
};

// Completes on the handler's executor once the journal's first open attempt has finished.
template <class Token>
auto async_when_opened(Journal& journal, Token&& token) {
  return boost::asio::async_initiate<Token, void()>(
      [&journal](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        journal.when_opened([shared, executor] {
          boost::asio::post(executor, [shared]() mutable { std::move (*shared)(); });
        });
      },
      token);
}

// Runs `start(done)` and completes with what `done` was given, on the handler's executor: the
// bridge from the writer thread's callbacks to a coroutine.
template <class Result, class Start, class Token>
auto async_journal_call(Start start, Token&& token) {
  return boost::asio::async_initiate<Token, void(Result)>(
      [](auto handler, Start start) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start([shared, executor](Result result) {
          boost::asio::post(executor, [shared, result = std::move(result)]() mutable {
            std::move (*shared)(std::move(result));
          });
        });
      },
      token, std::move(start));
}

// The journal of this process, once main has installed one (none in tests that run services alone).
std::shared_ptr<Journal> station_journal();
void install_station_journal(std::shared_ptr<Journal> journal);

}  // namespace kestrion::journal
