// The station's database schema and its forward migrations, in one place.
//
// The file's `PRAGMA user_version` says which steps it has had. Opening runs the steps it lacks,
// each in its own transaction, so a station of a later version moves an older file on; a file
// from a newer station (a version this one does not know) is refused and left as it is.
// To change the schema, append a step to kMigrations in schema.cpp: never edit a released one.
#pragma once

#include "journal/sqlite.hpp"

#include <stdexcept>
#include <string>

namespace kestrion::journal {

// The version this build writes: the number of migration steps it knows.
int schema_version();

// The file was written by a newer station.
class NewerSchema : public std::runtime_error {
 public:
  NewerSchema(int found, int known);
  int found() const { return found_; }

 private:
  int found_;
};

// Sets the connection up (WAL, foreign keys, synchronous=NORMAL), then brings the schema from
// the file's version up to `target` (all known steps by default). Throws NewerSchema for a file
// past what this build knows, sql::Failure for anything SQLite refuses.
void prepare_and_migrate(sql::Connection& db, int target = schema_version());

// The file's schema version.
int file_version(sql::Connection& db);

}  // namespace kestrion::journal
