// The journal's writer thread: opening and migrating the file, batches of writes, the
// unavailable state and its retries, pruning; and the readers' own connections.
#include "journal/journal.hpp"

#include "app/console.hpp"
#include "journal/file_health.hpp"
#include "journal/local_time.hpp"
#include "journal/schema.hpp"
#include "journal/sqlite.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <variant>

namespace kestrion::journal {
namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr const char* kUnavailable = "Scan journal unavailable: ";

struct BeginAddition {
  AdditionTicket ticket;
  NewAddition addition;
  std::function<void(std::optional<std::int64_t>)> done;
};
struct FinishAddition {
  AdditionTicket ticket;
  AdditionOutcome outcome;
  std::int64_t changed_ms;
  std::function<void()> done;
};
struct SettleAddition {
  AdditionTicket ticket;
  std::string state;
  std::string detail;
  std::int64_t changed_ms;
};
struct Flush {
  std::function<void()> done;
};
struct SaveLinks {
  std::vector<Link> links;
  std::function<void(app::Result<void>)> done;
};
struct RemoveLink {
  std::string key;
  std::function<void(app::Result<bool>)> done;
};
struct RecallCart {
  std::function<void(CartMemory)> done;
};

// Writes that wait in memory while the file cannot take them. Past this many the oldest go: a
// day of heavy scanning is about 2,000 rows.
constexpr std::size_t kMaxHeldWrites = 50'000;

// Why the file cannot be used, in the banner's words; always names the file.
std::string explain(const std::filesystem::path& path, const sql::Failure& failure) {
  const std::string shown = app::quoted(platform::path_display(path));
  switch (failure.fault()) {
    case sql::Fault::busy:
      return shown + " is locked by another program";
    case sql::Fault::corrupt:
      return shown + " is not a readable database (" + failure.what() +
             "); it is left in place: move it away to start a new journal";
    case sql::Fault::read_only:
      return shown + " cannot be written (" + failure.what() + ")";
    case sql::Fault::full:
      return shown + " cannot grow: the disk is full";
    case sql::Fault::cannot_open:
      return shown + " cannot be opened (" + failure.what() + ")";
    case sql::Fault::other:
      break;
  }
  return shown + ": " + failure.what();
}

}  // namespace

struct Journal::Job {
  std::variant<BeginAddition, FinishAddition, SettleAddition, NewRecord, Flush, SaveLinks, RemoveLink, RecallCart> work;

  // A write that is kept until the file takes it (the others answer at once when it cannot).
  bool is_write() const {
    return std::holds_alternative<BeginAddition>(work) || std::holds_alternative<FinishAddition>(work) ||
           std::holds_alternative<SettleAddition>(work) || std::holds_alternative<NewRecord>(work);
  }
  // Tells the waiting side that the write is not in the file yet: it is held, and nobody waits.
  void answer_unwritten(const std::string& reason) {
    if (auto* begin = std::get_if<BeginAddition>(&work)) {
      if (auto done = std::exchange(begin->done, nullptr)) done(std::nullopt);
    } else if (auto* finish = std::get_if<FinishAddition>(&work)) {
      if (auto done = std::exchange(finish->done, nullptr)) done();
    } else if (auto* f = std::get_if<Flush>(&work)) {
      if (auto done = std::exchange(f->done, nullptr)) done();
    } else if (auto* save = std::get_if<SaveLinks>(&work)) {
      if (auto done = std::exchange(save->done, nullptr)) done(app::Error{reason});
    } else if (auto* remove = std::get_if<RemoveLink>(&work)) {
      if (auto done = std::exchange(remove->done, nullptr)) done(app::Error{reason});
    } else if (auto* recall = std::get_if<RecallCart>(&work)) {
      if (auto done = std::exchange(recall->done, nullptr)) done(CartMemory{});
    }
  }
};

// The writer's connection and prepared statements; lives on the writer thread only.
class Journal::Writer {
 public:
  Writer(const std::filesystem::path& path, int busy_timeout_ms)
      : db(path, sql::Access::read_write, busy_timeout_ms), entries((prepare_and_migrate(db), db)), links(db) {}
  sql::Connection db;
  EntryWriter entries;
  LinkWriter links;
};

Journal::Journal(JournalOptions options) : options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
}

Journal::~Journal() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

JournalStatus Journal::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Journal::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

AdditionTicket Journal::begin_addition(NewAddition addition, std::function<void(std::optional<std::int64_t>)> done) {
  const AdditionTicket ticket = next_ticket();
  // An unavailable journal must not hold the scan up, not even behind the writer's retry: the
  // row waits in memory instead.
  if (!available_.load(std::memory_order_acquire)) {
    if (done) done(std::nullopt);
    done = nullptr;
  }
  submit(Job{BeginAddition{ticket, std::move(addition), std::move(done)}});
  return ticket;
}

void Journal::finish_addition(AdditionTicket ticket, AdditionOutcome outcome, std::function<void()> done) {
  if (!available_.load(std::memory_order_acquire)) {
    if (done) done();
    done = nullptr;
  }
  submit(Job{FinishAddition{ticket, std::move(outcome), now_ms(), std::move(done)}});
}

void Journal::settle_addition(AdditionTicket ticket, std::string_view state, std::string detail) {
  submit(Job{SettleAddition{ticket, std::string(state), std::move(detail), now_ms()}});
}

void Journal::record(NewRecord record) { submit(Job{std::move(record)}); }

void Journal::recall_cart(std::function<void(CartMemory)> done) { submit(Job{RecallCart{std::move(done)}}); }

std::size_t Journal::held_writes() const { return held_count_.load(std::memory_order_relaxed); }

std::optional<Link> Journal::find_link(std::string_view key) const {
  std::lock_guard lock(links_mutex_);
  auto it = links_.find(std::string(key));
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

std::vector<Link> Journal::links() const {
  std::vector<Link> out;
  {
    std::lock_guard lock(links_mutex_);
    out.reserve(links_.size());
    for (const auto& [key, link] : links_) out.push_back(link);
  }
  std::sort(out.begin(), out.end(), [](const Link& a, const Link& b) { return a.key < b.key; });
  return out;
}

void Journal::save_links(std::vector<Link> links, std::function<void(app::Result<void>)> done) {
  if (!available_.load(std::memory_order_acquire)) {
    done(app::Error{status().message});
    return;
  }
  submit(Job{SaveLinks{std::move(links), std::move(done)}});
}

void Journal::remove_link(std::string key, std::function<void(app::Result<bool>)> done) {
  if (!available_.load(std::memory_order_acquire)) {
    done(app::Error{status().message});
    return;
  }
  submit(Job{RemoveLink{std::move(key), std::move(done)}});
}

void Journal::flush(std::function<void()> done) { submit(Job{Flush{std::move(done)}}); }

void Journal::flush_and_wait() {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  flush([&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void Journal::when_opened(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    if (!opened_.load(std::memory_order_acquire)) {
      opened_waiters_.push_back(std::move(done));
      return;
    }
  }
  done();
}

void Journal::announce_opened() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    opened_.store(true, std::memory_order_release);
    waiting.swap(opened_waiters_);
  }
  for (auto& done : waiting) done();
}

void Journal::run() {
  std::optional<Writer> writer;
  bool recovered = false;
  std::int64_t next_prune = 0;
  auto next_retry = std::chrono::steady_clock::now();
  // What the last run left for the cart check, read at the first open, handed out once.
  std::optional<CartMemory> memory;
  // The rows of this run's additions by ticket; the writes that wait for the file, in order.
  std::unordered_map<AdditionTicket, std::int64_t> rows;
  std::vector<Job> held;
  std::size_t dropped = 0;

  DamageCheck damage;

  auto set_status = [&](bool available, std::string message) {
    bool changed = false;
    bool was_available = true;
    {
      std::lock_guard lock(mutex_);
      was_available = status_.available;
      if (status_.available != available || status_.message != message) {
        changed = true;
        status_.available = available;
        status_.message = std::move(message);
      }
    }
    available_.store(available, std::memory_order_release);
    if (!changed) return;
    status_version_.fetch_add(1, std::memory_order_acq_rel);
    // One line when an outage begins and one when it ends; a reason that changes meanwhile
    // reaches the page's banner only.
    if (was_available && !available) app::print_err(status().message);
    if (!was_available && available) app::print_out("Scan journal available again");
  };
  auto fail = [&](const std::string& reason) {
    writer.reset();
    next_retry = std::chrono::steady_clock::now() + options_.retry;
    set_status(false, kUnavailable + reason);
  };
  auto open = [&] {
    try {
      std::error_code ec;
      // Created owner-only, like the credentials file; SQLite then gives its -wal and -shm
      // files the same permissions.
      if (!std::filesystem::exists(options_.path, ec)) {
        platform::PrivateFile::create_new(options_.path, ec);
        if (ec && ec != std::errc::file_exists) {
          fail("cannot create " + app::quoted(platform::path_display(options_.path)) + ": " + app::describe(ec));
          return;
        }
      }
      // A damaged file is found before anything is written into it, and left as it is.
      damage.before_writing(options_.path, options_.busy_timeout_ms);
      writer.emplace(options_.path, options_.busy_timeout_ms);
      if (!recovered) {
        // Whatever was on its way to the store when the station stopped may or may not be in
        // the cart: say so rather than guess, and never send it again; the first cart read
        // settles it against the last cart this file holds.
        sql::Transaction t(writer->db);
        writer->entries.mark_unchecked(now_ms());
        t.commit();
        memory = read_cart_memory(writer->db);
        recovered = true;
      }
      auto stored = read_links(writer->db);
      {
        std::lock_guard lock(links_mutex_);
        links_.clear();
        for (auto& link : stored) links_.emplace(link.key, std::move(link));
      }
      // An outage ends with a write that went in, not with a file that opens: a full disk
      // opens as well as an empty one.
      if (!status().available) prove_writable(writer->db);
      set_status(true, {});
    } catch (const NewerSchema& e) {
      fail(app::quoted(platform::path_display(options_.path)) + ": " + e.what());
    } catch (const sql::Failure& e) {
      fail(explain(options_.path, e));
    }
  };
  auto prune = [&] {
    next_prune = now_ms() + kDayMs;
    if (options_.keep_days <= 0 || !writer) return;
    try {
      sql::Transaction t(writer->db);
      writer->entries.prune(now_ms() - options_.keep_days * kDayMs);
      t.commit();
    } catch (const sql::Failure& e) {
      fail(explain(options_.path, e));
    }
  };
  // Writes the held writes and then the batch's in one transaction; false when the file did not
  // take them (they are all held again then).
  auto write_all = [&](std::vector<Job>& batch, std::vector<std::optional<std::int64_t>>& ids) {
    std::vector<AdditionTicket> new_rows;
    auto write = [&](Job& job) -> std::optional<std::int64_t> {
      if (auto* begin = std::get_if<BeginAddition>(&job.work)) {
        const auto& a = begin->addition;
        const auto id = writer->entries.insert_addition(a.time_ms, a.scan, a.product_code, a.unit, a.quantity,
                                                        a.barcode);
        rows[begin->ticket] = id;
        new_rows.push_back(begin->ticket);
        return id;
      }
      if (auto* finish = std::get_if<FinishAddition>(&job.work)) {
        // A row whose first write was dropped (too many held) has nothing to finish.
        if (auto row = rows.find(finish->ticket); row != rows.end()) {
          const auto& o = finish->outcome;
          writer->entries.finish_addition(row->second, o.state, o.detail, o.store_status, o.duration_ms,
                                          finish->changed_ms);
        }
      } else if (auto* settle = std::get_if<SettleAddition>(&job.work)) {
        if (auto row = rows.find(settle->ticket); row != rows.end())
          writer->entries.settle_addition(row->second, settle->state, settle->detail, settle->changed_ms);
      } else if (auto* r = std::get_if<NewRecord>(&job.work)) {
        return writer->entries.insert_record(r->time_ms, r->kind, r->scan, r->state, r->detail, r->line_count,
                                             r->total, r->barcode,
                                             r->kind == kind::cart && r->line_count ? cart_lines_text(r->cart_lines)
                                                                                    : std::string());
      } else if (auto* save = std::get_if<SaveLinks>(&job.work)) {
        for (const auto& link : save->links) writer->links.save(link);
      } else if (auto* remove = std::get_if<RemoveLink>(&job.work)) {
        return writer->links.remove(remove->key) ? 1 : 0;
      }
      return std::nullopt;
    };
    try {
      sql::Transaction t(writer->db);
      for (auto& job : held) write(job);
      for (std::size_t i = 0; i < batch.size(); ++i) ids[i] = write(batch[i]);
      t.commit();
      held.clear();
      return true;
    } catch (const sql::Failure& e) {
      for (auto ticket : new_rows) rows.erase(ticket);
      std::fill(ids.begin(), ids.end(), std::nullopt);
      fail(explain(options_.path, e));
      return false;
    }
  };
  // Keeps the batch's writes for later and answers everyone waiting on the batch at once (once
  // the count of held writes says so).
  auto hold = [&](std::vector<Job>& batch, const std::string& reason) {
    const auto writes = static_cast<std::size_t>(std::count_if(batch.begin(), batch.end(), [](const Job& job) {
      return job.is_write();
    }));
    held_count_.store(std::min(held.size() + writes, kMaxHeldWrites), std::memory_order_relaxed);
    for (auto& job : batch) {
      job.answer_unwritten(reason);
      if (job.is_write()) held.push_back(std::move(job));
    }
    if (held.size() > kMaxHeldWrites) {
      const std::size_t over = held.size() - kMaxHeldWrites;
      if (dropped == 0)
        app::print_err("Scan journal: more than " + std::to_string(kMaxHeldWrites) +
                       " rows wait for the file; the oldest are dropped");
      dropped += over;
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(over));
    }
  };

  open();
  announce_opened();
  prune();
  for (;;) {
    std::vector<Job> batch;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      auto wake_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(next_prune - now_ms());
      if (!writer) wake_at = std::min(wake_at, next_retry);
      wake_.wait_until(lock, wake_at, [&] { return stopping_ || !queue_.empty(); });
      batch.swap(queue_);
      stopping = stopping_;
    }
    if (!writer && std::chrono::steady_clock::now() >= next_retry) open();
    if (writer && now_ms() >= next_prune) prune();

    std::vector<std::optional<std::int64_t>> ids(batch.size());
    bool written = false;
    if (writer && (!batch.empty() || !held.empty())) written = write_all(batch, ids);
    if (!writer) {
      hold(batch, status().message);
    } else if (written) {
      dropped = 0;
      // The links in memory change only once the file has them.
      std::lock_guard lock(links_mutex_);
      for (auto& job : batch) {
        if (auto* save = std::get_if<SaveLinks>(&job.work)) {
          for (const auto& link : save->links) {
            auto [it, fresh] = links_.try_emplace(link.key, link);
            if (!fresh) {
              // The file keeps the barcode's data of the first link when a change brings none.
              std::string barcode = link.barcode.empty() ? std::move(it->second.barcode) : link.barcode;
              it->second = link;
              it->second.barcode = std::move(barcode);
            }
          }
        } else if (auto* remove = std::get_if<RemoveLink>(&job.work)) {
          links_.erase(remove->key);
        }
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& work = batch[i].work;
      if (auto* begin = std::get_if<BeginAddition>(&work)) {
        if (begin->done) begin->done(ids[i]);
      } else if (auto* finish = std::get_if<FinishAddition>(&work)) {
        if (finish->done) finish->done();
      } else if (auto* f = std::get_if<Flush>(&work)) {
        if (f->done) f->done();
      } else if (auto* save = std::get_if<SaveLinks>(&work)) {
        if (save->done) save->done(app::Result<void>());
      } else if (auto* remove = std::get_if<RemoveLink>(&work)) {
        if (remove->done) remove->done(app::Result<bool>(ids[i] == 1));
      } else if (auto* recall = std::get_if<RecallCart>(&work)) {
        CartMemory given;
        if (memory) {
          given = std::move(*memory);
          memory.reset();
          // Later runs of this writer name these rows by tickets like their own.
          for (auto& addition : given.additions) {
            addition.ticket = next_ticket();
            rows[addition.ticket] = addition.row_id;
          }
        }
        if (recall->done) recall->done(std::move(given));
      }
    }
    held_count_.store(held.size(), std::memory_order_relaxed);
    if (stopping) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
    }
  }
  writer.reset();
}

app::Result<std::vector<Entry>> Journal::read(std::int64_t from_ms, std::int64_t to_ms, Order order) {
  flush_and_wait();
  if (!available_.load(std::memory_order_acquire)) return app::Error{status().message};
  try {
    sql::Connection db(options_.path, sql::Access::read_only, options_.busy_timeout_ms);
    return read_entries(db, from_ms, to_ms, order);
  } catch (const sql::Failure& e) {
    return app::Error{kUnavailable + explain(options_.path, e)};
  }
}

app::Result<void> Journal::for_each(std::int64_t from_ms, std::int64_t to_ms,
                                    const std::function<void(const Entry&)>& each) {
  flush_and_wait();
  if (!available_.load(std::memory_order_acquire)) return app::Error{status().message};
  try {
    sql::Connection db(options_.path, sql::Access::read_only, options_.busy_timeout_ms);
    for_each_entry(db, from_ms, to_ms, each);
    return {};
  } catch (const sql::Failure& e) {
    return app::Error{kUnavailable + explain(options_.path, e)};
  }
}

namespace {
std::mutex g_station_mutex;
std::shared_ptr<Journal> g_station;
}  // namespace

std::shared_ptr<Journal> station_journal() {
  std::lock_guard lock(g_station_mutex);
  return g_station;
}

void install_station_journal(std::shared_ptr<Journal> journal) {
  std::lock_guard lock(g_station_mutex);
  g_station = std::move(journal);
}

}  // namespace kestrion::journal
