// Whether the journal's file can be used: a damaged file is found before anything is written
// into it, and an outage ends only with a write that went in.
#pragma once

#include "journal/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrion::journal {

// Reads the whole file once before the writer first writes into it (SQLite's quick_check: every
// page, every tree's structure; not the indexes against their tables).
class DamageCheck {
 public:
  // Throws sql::Failure when `path` is damaged (class corrupt, with the first problem found) or
  // cannot be read (locked, not a database...). Once a check passed, later reopens in the same
  // run (after a lock or a full disk) skip it; a file found damaged is not read again while it
  // stays the same file (size and time of its last change), so the writer's retries every few
  // seconds do not read a large file over and over. A file moved away is a new one.
  void before_writing(const std::filesystem::path& path, int busy_timeout_ms);

 private:
  struct Stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> stamp_of(const std::filesystem::path& path);

  bool passed_ = false;
  std::optional<Stamp> damaged_;
  std::string damage_;
};

// A write that changes nothing (the schema version set to itself) yet needs the file to take a
// write: throws sql::Failure when it cannot (full disk, read-only, locked).
void prove_writable(sql::Connection& db);

}  // namespace kestrion::journal
