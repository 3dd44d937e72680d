// A thin RAII layer over SQLite's C API: a connection, a prepared statement, a transaction.
// Failures throw sql::Failure carrying SQLite's result code, so that the journal can tell a
// locked file from a corrupt one; the journal catches them at its own boundary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrion::journal::sql {

// What went wrong, in the classes the journal treats differently.
enum class Fault { busy, corrupt, read_only, full, cannot_open, other };

class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message);
  // A damaged file found by a check of this program's rather than by a call into SQLite.
  static Failure corrupt(const std::string& message);
  int code() const { return code_; }
  Fault fault() const;

 private:
  int code_;
};

enum class Access { read_write, read_only };

class Connection {
 public:
  // Opens an existing file (never creates one: the caller creates it with the right owner and
  // permissions first). `busy_timeout_ms` is how long a statement waits for another program's lock.
  Connection(const std::filesystem::path& path, Access access, int busy_timeout_ms);
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;

  // Runs statements without parameters (pragmas, schema steps: texts of this area only).
  void execute(const char* sql);
  // The first column of the first row of a statement without parameters, as an integer.
  std::int64_t query_int(const char* sql);
  std::int64_t last_insert_id() const;
  int changes() const;

  sqlite3* handle() const { return db_; }
  [[noreturn]] void fail(int code) const;

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, reused: bind, step, read columns, reset.
class Statement {
 public:
  Statement(Connection& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in the SQL text's "?1".
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_null(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // Runs to the next row: true when there is one, false when done.
  bool step();
  // Runs a statement that returns no rows, then makes it ready for the next use.
  void run();
  // Makes the statement ready for the next use; bindings are cleared.
  void reset();

  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string_view text(int column) const;

 private:
  Connection& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without commit().
class Transaction {
 public:
  explicit Transaction(Connection& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& db_;
  bool open_ = true;
};

// The SQLite library's version, for the record.
std::string_view library_version();

}  // namespace kestrion::journal::sql
