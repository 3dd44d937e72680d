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
  NewAddition addition;
  std::function<void(std::optional<std::int64_t>)> done;
};
struct FinishAddition {
  std::int64_t id;
  AdditionOutcome outcome;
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
  std::variant<BeginAddition, FinishAddition, NewRecord, Flush, SaveLinks, RemoveLink> work;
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

void Journal::begin_addition(NewAddition addition, std::function<void(std::optional<std::int64_t>)> done) {
  // An unavailable journal must not hold the scan up, not even behind the writer's retry.
  if (!available_.load(std::memory_order_acquire)) {
    done(std::nullopt);
    return;
  }
  submit(Job{BeginAddition{std::move(addition), std::move(done)}});
}

void Journal::finish_addition(std::int64_t id, AdditionOutcome outcome) {
  submit(Job{FinishAddition{id, std::move(outcome), now_ms()}});
}

void Journal::record(NewRecord record) {
  if (!available_.load(std::memory_order_acquire)) return;
  submit(Job{std::move(record)});
}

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
        // the cart: say so rather than guess, and never send it again.
        sql::Transaction t(writer->db);
        writer->entries.mark_unchecked(now_ms());
        t.commit();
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
    std::optional<std::string> batch_failure;
    if (!writer) batch_failure = status().message;
    if (writer && !batch.empty()) {
      try {
        sql::Transaction t(writer->db);
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (auto* begin = std::get_if<BeginAddition>(&batch[i].work)) {
            const auto& a = begin->addition;
            ids[i] = writer->entries.insert_addition(a.time_ms, a.scan, a.product_code, a.unit, a.quantity,
                                                     a.barcode);
          } else if (auto* finish = std::get_if<FinishAddition>(&batch[i].work)) {
            const auto& o = finish->outcome;
            writer->entries.finish_addition(finish->id, o.added ? state::added : state::failed, o.detail,
                                            o.store_status, o.duration_ms, finish->changed_ms);
          } else if (auto* r = std::get_if<NewRecord>(&batch[i].work)) {
            ids[i] = writer->entries.insert_record(r->time_ms, r->kind, r->scan, r->state, r->detail, r->line_count,
                                                   r->total, r->barcode);
          } else if (auto* save = std::get_if<SaveLinks>(&batch[i].work)) {
            for (const auto& link : save->links) writer->links.save(link);
          } else if (auto* remove = std::get_if<RemoveLink>(&batch[i].work)) {
            ids[i] = writer->links.remove(remove->key) ? 1 : 0;
          }
        }
        t.commit();
      } catch (const sql::Failure& e) {
        std::fill(ids.begin(), ids.end(), std::nullopt);
        fail(explain(options_.path, e));
        batch_failure = status().message;
      }
    }
    if (!batch_failure) {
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
      if (auto* begin = std::get_if<BeginAddition>(&batch[i].work)) {
        begin->done(ids[i]);
      } else if (auto* f = std::get_if<Flush>(&batch[i].work)) {
        f->done();
      } else if (auto* save = std::get_if<SaveLinks>(&batch[i].work)) {
        save->done(batch_failure ? app::Result<void>(app::Error{*batch_failure}) : app::Result<void>());
      } else if (auto* remove = std::get_if<RemoveLink>(&batch[i].work)) {
        remove->done(batch_failure ? app::Result<bool>(app::Error{*batch_failure}) : app::Result<bool>(ids[i] == 1));
      }
    }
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
