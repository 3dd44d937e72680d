// The journal on real SQLite files: the addition's row from `sending` to its outcome, the rows a
// stop left behind, migration from the previous schema, files it must refuse and leave alone
// (newer schema, not a database, locked by another program), pruning.
#include "app/console.hpp"
#include "journal/journal.hpp"
#include "journal/local_time.hpp"
#include "journal/schema.hpp"
#include "journal/sqlite.hpp"
#include "damaged_file.hpp"
#include "journal_options.hpp"
#include "platform/platform.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrion::journal {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::options_for;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}


// The row id once the `sending` row is committed; nothing when the journal could not take it.
std::optional<std::int64_t> begin_and_wait(Journal& j, NewAddition a, AdditionTicket* ticket = nullptr) {
  std::optional<std::int64_t> id;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  const AdditionTicket t = j.begin_addition(std::move(a), [&](std::optional<std::int64_t> got) {
    std::lock_guard lock(m);
    id = got;
    done = true;
    cv.notify_one();
  });
  if (ticket) *ticket = t;
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  return id;
}

CartMemory recall_and_wait(Journal& j) {
  std::promise<CartMemory> got;
  auto future = got.get_future();
  j.recall_cart([&](CartMemory memory) { got.set_value(std::move(memory)); });
  return future.get();
}

std::vector<Entry> all_rows(Journal& j) {
  auto rows = j.read(0, std::numeric_limits<std::int64_t>::max(), Order::oldest_first);
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().message);
  return rows.ok() ? *rows : std::vector<Entry>{};
}

// Waits until the journal's status is `available` (the writer retries on its own).
bool wait_status(Journal& j, bool available) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (j.status().available != available) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Journal, AdditionRowGoesFromSendingToItsOutcomeAndRecordsKeepTheirFields) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  Journal j(options_for(file));
  const auto t = now_ms();
  AdditionTicket first_ticket = 0, second_ticket = 0;
  auto first = begin_and_wait(j, {t, "84-1008EA,EA,2", "84-1008EA", "EA", 2}, &first_ticket);
  auto second = begin_and_wait(j, {t + 1, "11-2233BX,BX,1", "11-2233BX", "BX", 1}, &second_ticket);
  ASSERT_TRUE(first && second);
  EXPECT_LT(*first, *second);
  {
    auto rows = all_rows(j);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, state::sending);
    EXPECT_EQ(rows[0].scan, "84-1008EA,EA,2");
  }
  j.finish_addition(first_ticket, {state::added, "Successfully added item: 84-1008EA, unit: EA, qty: 2", 200, 35});
  j.finish_addition(second_ticket, {state::failed, "Failed to submit form: the store answered 500", 500, 12});
  j.record({t + 2, std::string(kind::refused), "X,EA,-1", std::string(state::refused), "Invalid quantity", {}, {}});
  j.record({t + 3, std::string(kind::cart), "", std::string(state::cart), "", 3, 45.5});
  auto rows = all_rows(j);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].state, state::added);
  EXPECT_EQ(rows[0].store_status, 200);
  EXPECT_EQ(rows[0].duration_ms, 35);
  EXPECT_EQ(rows[0].quantity, 2);
  EXPECT_EQ(rows[1].state, state::failed);
  EXPECT_EQ(rows[1].detail, "Failed to submit form: the store answered 500");
  EXPECT_EQ(rows[2].state, state::refused);
  EXPECT_EQ(rows[2].detail, "Invalid quantity");
  EXPECT_EQ(rows[3].line_count, 3);
  EXPECT_EQ(rows[3].total, 45.5);
  EXPECT_TRUE(j.status().available);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only, like the credentials file";
#endif
}

TEST(Journal, RowsLeftSendingBecomeUncheckedAtTheNextStart) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  std::int64_t id = 0;
  {
    Journal j(options_for(file));
    id = begin_and_wait(j, {now_ms(), "A1,EA,1", "A1", "EA", 1}).value();
  }
  const auto restarted = now_ms();
  Journal j(options_for(file));
  auto rows = all_rows(j);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].state, state::unchecked);
  ASSERT_TRUE(rows[0].changed_ms);
  EXPECT_GE(*rows[0].changed_ms, restarted);
}

TEST(Journal, FileOfThePreviousSchemaIsMigratedWithItsRows) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  {
    std::error_code ec;
    platform::PrivateFile::create_new(file, ec);
    ASSERT_FALSE(ec);
    sql::Connection db(file, sql::Access::read_write, 1000);
    prepare_and_migrate(db, schema_version() - 1);
    ASSERT_EQ(file_version(db), schema_version() - 1);
    const std::string insert =
        "INSERT INTO entries (time_ms, kind, scan, product_code, unit, quantity, state, detail) VALUES (" +
        std::to_string(now_ms() - 1000) + ", 'addition', 'OLD,EA,4', 'OLD', 'EA', 4, 'added', 'kept')";
    db.execute(insert.c_str());
  }
  Journal j(options_for(file));
  j.record({now_ms(), std::string(kind::sheet), "", std::string(state::sheet), "/tmp/sheet", 2, 5});
  auto rows = all_rows(j);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].scan, "OLD,EA,4");
  EXPECT_EQ(rows[0].detail, "kept");
  EXPECT_EQ(rows[1].line_count, 2);
  sql::Connection db(file, sql::Access::read_only, 1000);
  EXPECT_EQ(file_version(db), schema_version());
}

// Files the journal must not touch: it stays unavailable with a message naming the file.
struct UntouchedCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* message_part;
};

TEST(Journal, FilesItCannotUseAreRefusedAndLeftAsTheyWere) {
  const std::vector<UntouchedCase> cases = {
      {"newer schema",
       [](const fs::path& file) {
         std::error_code ec;
         platform::PrivateFile::create_new(file, ec);
         sql::Connection db(file, sql::Access::read_write, 1000);
         db.execute("CREATE TABLE later (x); PRAGMA user_version = 99");
       },
       "written by a newer Kestrion (schema version 99"},
      {"random bytes",
       [](const fs::path& file) {
         std::mt19937 random(7);
         std::string bytes(8192, '\0');
         for (auto& c : bytes) c = static_cast<char>(random());
         std::ofstream(file, std::ios::binary) << bytes;
       },
       "is not a readable database"},
      {"a page overwritten", test::make_damaged_journal,
       "is not a readable database (database disk image is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "kestrion.db";
    c.make(file);
    const std::string before = read_bytes(file);
    {
      Journal j(options_for(file));
      ASSERT_TRUE(wait_status(j, false));
      EXPECT_NE(j.status().message.find("Scan journal unavailable: "), std::string::npos) << j.status().message;
      EXPECT_NE(j.status().message.find(c.message_part), std::string::npos) << j.status().message;
      // The path in the console's quoted form (on Windows its backslashes are escaped).
      EXPECT_NE(j.status().message.find(app::quoted(platform::path_display(file))), std::string::npos)
          << j.status().message;
      // Writes are held in memory at once, never waited for, and never reach such a file.
      EXPECT_FALSE(begin_and_wait(j, {now_ms(), "A,EA,1", "A", "EA", 1}));
      EXPECT_FALSE(j.read(0, 1, Order::oldest_first).ok());
    }
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_FALSE(fs::exists(dir.path() / "kestrion.db-wal"));
  }
}

TEST(Journal, OldRowsArePrunedAtStart) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  const auto now = now_ms();
  constexpr std::int64_t kDay = 86400000;
  {
    Journal j(options_for(file));
    j.record({now - 3 * kDay, std::string(kind::refused), "OLD", std::string(state::refused), "x", {}, {}});
    j.record({now - kDay / 2, std::string(kind::refused), "NEW", std::string(state::refused), "x", {}, {}});
  }
  auto options = options_for(file);
  options.keep_days = 2;
  Journal j(options);
  auto rows = all_rows(j);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].scan, "NEW");
}

#ifndef _WIN32
// Another program that holds the file's write lock (python's sqlite3 module in BEGIN EXCLUSIVE)
// until it is ended; it prints "locked" once it holds it.
std::unique_ptr<test::ChildProcess> lock_file(const TempDir& dir, const fs::path& file) {
  const std::string script =
      "import sqlite3, sys, time\n"
      "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
      "c.execute('BEGIN EXCLUSIVE')\n"
      "c.execute('CREATE TABLE held (x)')\n"
      "print('locked', flush=True)\n"
      "time.sleep(600)\n";
  std::ofstream(dir.path() / "lock.py") << script;
  test::ChildProcess::Options o;
  o.program = "/usr/bin/python3";
  o.args = {(dir.path() / "lock.py").string(), file.string()};
  o.output_dir = dir.path() / "locker";
  return std::make_unique<test::ChildProcess>(o);
}

// The journal is unavailable at once for writes, and works again on its own once the lock is gone.
TEST(Journal, FileLockedByAnotherProgramIsUnavailableUntilReleased) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  { Journal j(options_for(file)); }
  auto locker = lock_file(dir, file);
  ASSERT_TRUE(locker->wait_for_output("locked")) << locker->err();

  Journal j(options_for(file));
  ASSERT_TRUE(wait_status(j, false));
  EXPECT_NE(j.status().message.find("is locked by another program"), std::string::npos) << j.status().message;
  EXPECT_FALSE(begin_and_wait(j, {now_ms(), "A,EA,1", "A", "EA", 1}));

  locker.reset();  // ends the locking program; its transaction is rolled back
  ASSERT_TRUE(wait_status(j, true));
  EXPECT_TRUE(begin_and_wait(j, {now_ms(), "B,EA,1", "B", "EA", 1}));
  // The row that met the lock was held and is written now, before the later one.
  auto rows = all_rows(j);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].scan, "A,EA,1");
  EXPECT_EQ(rows[1].scan, "B,EA,1");
}

// An outcome that meets another program's lock is held and written once the lock is gone: the
// row does not stay `sending`, and the addition's reply is not held up meanwhile.
TEST(Journal, OutcomeThatMeetsALockIsHeldAndWrittenLater) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  Journal j(options_for(file));
  AdditionTicket ticket = 0;
  ASSERT_TRUE(begin_and_wait(j, {now_ms(), "A,EA,2", "A", "EA", 2}, &ticket));

  auto locker = lock_file(dir, file);
  ASSERT_TRUE(locker->wait_for_output("locked")) << locker->err();

  std::promise<void> answered;
  j.finish_addition(ticket, {state::unchecked, "Unconfirmed item: A, unit: EA, qty: 2: x; checking the cart", {}, 5},
                    [&] { answered.set_value(); });
  answered.get_future().wait();  // at once: the journal could not take it
  ASSERT_TRUE(wait_status(j, false));
  EXPECT_GE(j.held_writes(), 1u);
  j.settle_addition(ticket, state::confirmed, "In the cart: expected 2, the cart holds 2");

  locker.reset();
  ASSERT_TRUE(wait_status(j, true));
  j.flush_and_wait();
  auto rows = all_rows(j);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, state::confirmed);
  EXPECT_EQ(rows[0].detail,
            "Unconfirmed item: A, unit: EA, qty: 2: x; checking the cart; In the cart: expected 2, the cart holds 2");
  EXPECT_EQ(j.held_writes(), 0u);
}
#endif

// What a restart hands the cart check: the last cart read's lines, and the additions after it
// that still wait for a check (`added` and `unchecked`, the rows a stop left `sending` included).
TEST(Journal, RecallGivesTheLastCartAndTheAdditionsSinceIt) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  const auto t = now_ms();
  {
    Journal j(options_for(file));
    AdditionTicket before = 0, added = 0, failed = 0;
    begin_and_wait(j, {t, "OLD,EA,1", "OLD", "EA", 1}, &before);
    j.finish_addition(before, {state::added, "", 200, 1});
    NewRecord cart{t + 1, std::string(kind::cart), "", std::string(state::cart), "", 2, 30.0};
    cart.cart_lines = {{"A", "EA", 3}, {"B", "BX", 1}};
    j.record(cart);
    begin_and_wait(j, {t + 2, "A,EA,2", "A", "EA", 2}, &added);
    j.finish_addition(added, {state::added, "", 200, 1});
    begin_and_wait(j, {t + 3, "B,BX,1", "B", "BX", 1}, &failed);
    j.finish_addition(failed, {state::failed, "", 500, 1});
    begin_and_wait(j, {t + 4, "C,EA,4", "C", "EA", 4});  // left `sending` by the stop
  }
  Journal j(options_for(file));
  const CartMemory memory = recall_and_wait(j);
  ASSERT_TRUE(memory.last_cart);
  ASSERT_EQ(memory.last_cart->size(), 2u);
  EXPECT_EQ((*memory.last_cart)[0].product_code, "A");
  EXPECT_EQ((*memory.last_cart)[0].quantity, 3);
  EXPECT_EQ((*memory.last_cart)[1].unit, "BX");
  ASSERT_EQ(memory.additions.size(), 2u);
  EXPECT_EQ(memory.additions[0].product_code, "A");
  EXPECT_TRUE(memory.additions[0].answered);
  EXPECT_EQ(memory.additions[1].product_code, "C");
  EXPECT_EQ(memory.additions[1].quantity, 4);
  EXPECT_FALSE(memory.additions[1].answered);
  // Their tickets name their rows in this run.
  j.settle_addition(memory.additions[1].ticket, state::not_in_cart, "Not in the cart");
  auto rows = all_rows(j);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4].state, state::not_in_cart);
  // Only once.
  EXPECT_TRUE(recall_and_wait(j).additions.empty());
}

}  // namespace
}  // namespace kestrion::journal
