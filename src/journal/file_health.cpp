// The damage check before writing, and the write that ends an outage.
#include "journal/file_health.hpp"

#include "journal/schema.hpp"

#include <vector>

namespace kestrion::journal {
namespace {

// SQLite's problem text spans lines ("*** in database main ***\nPage 147: btreeInitPage()
// returns error code 11"): the problems on one line for the console and the banner, without the
// heading that names the one database there is.
std::string one_line(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.starts_with("*** in database ")) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

// The -wal and -shm files beside a database file, and which of them were there before.
class SiblingFiles {
 public:
  explicit SiblingFiles(const std::filesystem::path& path) {
    for (const char* suffix : {"-wal", "-shm"}) {
      auto sibling = path;
      sibling += suffix;
      std::error_code ec;
      if (!std::filesystem::exists(sibling, ec)) absent_.push_back(std::move(sibling));
    }
  }
  // Removes those that were not there before (the connection that made them is closed).
  void remove_new() const {
    for (const auto& sibling : absent_) {
      std::error_code ec;
      std::filesystem::remove(sibling, ec);
    }
  }

 private:
  std::vector<std::filesystem::path> absent_;
};

}  // namespace

std::optional<DamageCheck::Stamp> DamageCheck::stamp_of(const std::filesystem::path& path) {
  std::error_code ec;
  Stamp stamp;
  stamp.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  stamp.time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return stamp;
}

void DamageCheck::before_writing(const std::filesystem::path& path, int busy_timeout_ms) {
  if (passed_) return;
  const auto stamp = stamp_of(path);
  if (damaged_ && stamp == damaged_) throw sql::Failure::corrupt(damage_);
  damaged_.reset();
  // Reading a file in WAL mode creates its -wal and -shm files; a file the writer will not use
  // is left with only what it had.
  SiblingFiles siblings(path);
  try {
    // A connection of its own that cannot write: the check leaves the file as it found it.
    sql::Connection db(path, sql::Access::read_only, busy_timeout_ms);
    sql::Statement check(db, "PRAGMA quick_check");
    // "ok" alone, or one row per problem, the first one enough to say why.
    const std::string first = check.step() ? std::string(check.text(0)) : std::string("no answer");
    if (first != "ok") throw sql::Failure::corrupt("database disk image is malformed: " + one_line(first));
    passed_ = true;
  } catch (const sql::Failure& e) {
    // SQLite may also stop at the damage itself (a page it cannot even parse, a header that is
    // not a database's).
    if (e.fault() == sql::Fault::corrupt) {
      damaged_ = stamp;
      damage_ = e.what();
      siblings.remove_new();
    }
    throw;
  }
}

void prove_writable(sql::Connection& db) {
  sql::Transaction t(db);
  // PRAGMA takes no bound parameter; the value is the file's own integer.
  const std::string text = "PRAGMA user_version = " + std::to_string(file_version(db));
  db.execute(text.c_str());
  t.commit();
}

}  // namespace kestrion::journal
