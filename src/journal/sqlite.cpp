// The RAII layer over SQLite's C API; the only file that includes sqlite3.h.
#include "journal/sqlite.hpp"

#include "platform/platform.hpp"

#include <sqlite3.h>

namespace kestrion::journal::sql {

Failure::Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

Failure Failure::corrupt(const std::string& message) { return Failure(SQLITE_CORRUPT, message); }

Fault Failure::fault() const {
  // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT (517) & 0xff
  // is 5, SQLITE_BUSY.
  switch (code_ & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Fault::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Fault::corrupt;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return Fault::read_only;
    case SQLITE_FULL:
      return Fault::full;
    case SQLITE_CANTOPEN:
      return Fault::cannot_open;
    default:
      return Fault::other;
  }
}

Connection::Connection(const std::filesystem::path& path, Access access, int busy_timeout_ms) {
  // SQLite takes UTF-8 file names on every system.
  auto name = platform::path_to_utf8(path);
  if (!name) throw Failure(SQLITE_CANTOPEN, "the path is not valid Unicode");
  // Without SQLITE_OPEN_CREATE a missing file is an error. NOMUTEX leaves out SQLite's own
  // locking, so two threads must not use one connection at the same time.
  const int flags = (access == Access::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  const int rc = sqlite3_open_v2(name->c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a handle that holds the message; it is copied before
    // the close frees it.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // The destructor does not run when the constructor throws, so the handle is closed here;
    // closing null does nothing.
    sqlite3_close(db_);
    db_ = nullptr;
    throw Failure(rc, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

Connection::~Connection() {
  // close_v2 puts off the real close until statements still alive are finalized. A moved-from
  // connection holds null.
  if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int code) const {
  // The message belongs to the latest call on this connection, so nothing else may be called on it
  // between the error and here.
  throw Failure(code, db_ ? std::string(sqlite3_errmsg(db_)) : std::string(sqlite3_errstr(code)));
}

void Connection::execute(const char* sql) {
  // Runs several statements in one text and stops at the first error; those before it stay in
  // effect unless a Transaction surrounds them.
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

std::int64_t Connection::query_int(const char* sql) {
  Statement s(*this, sql);
  return s.step() ? s.int64(0) : 0;
}

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Connection& db, const char* sql) : db_(db) {
  const int rc = sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) db.fail(rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_.fail(rc);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset even on failure, so that the statement lets go of its locks and can be used again; the
  // error message survives the reset.
  sqlite3_reset(stmt_);
  db_.fail(rc);
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  // The result is ignored: it only repeats the error of the last step, which step() has already
  // thrown.
  sqlite3_reset(stmt_);
  // A reset alone keeps the old bindings; once cleared, a parameter not bound again is NULL.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Statement::text(int column) const {
  // The text is fetched before its byte count, since fetching may convert the value. The view
  // holds only until the next step or reset.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!p) return {};
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Takes the write lock at once, so what is read inside, such as the version in
// prepare_and_migrate, cannot be changed by another program before the commit.
Transaction::Transaction(Connection& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // Calls SQLite directly because execute() throws, which a destructor must not do.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.execute("COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}

std::string_view library_version() { return sqlite3_libversion(); }

}  // namespace kestrion::journal::sql
