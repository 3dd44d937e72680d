// Migrations: one entry per schema version, applied in order.
#include "journal/schema.hpp"

#include <iterator>

namespace kestrion::journal {
namespace {

// Step N takes a file from version N-1 to version N. Released steps never change.
constexpr const char* kMigrations[] = {
    // 1: the journal of scans: additions (sending -> added | failed | not checked) and refusals.
    // AUTOINCREMENT keeps ids rising even after old rows are pruned.
    R"sql(
      CREATE TABLE entries (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        time_ms INTEGER NOT NULL,
        kind TEXT NOT NULL,
        scan TEXT NOT NULL DEFAULT '',
        product_code TEXT,
        unit TEXT,
        quantity INTEGER,
        state TEXT NOT NULL,
        detail TEXT NOT NULL DEFAULT '',
        store_status INTEGER,
        duration_ms INTEGER,
        changed_ms INTEGER
      );
      CREATE INDEX entries_by_time ON entries (time_ms);
    )sql",
    // 2: cart reads and barcode sheets (line count and total), and a quick way to the rows a
    // stop left in the middle.
    R"sql(
      ALTER TABLE entries ADD COLUMN line_count INTEGER;
      ALTER TABLE entries ADD COLUMN total REAL;
      CREATE INDEX entries_sending ON entries (state) WHERE state = 'sending';
    )sql",
    // 3: manufacturers' barcodes linked to store lines (one row per barcode key), and what a
    // barcode scan's barcode said, as JSON, on its journal row.
    R"sql(
      CREATE TABLE links (
        key TEXT PRIMARY KEY,
        product_code TEXT NOT NULL,
        unit TEXT NOT NULL,
        quantity INTEGER NOT NULL,
        linked_ms INTEGER NOT NULL,
        barcode TEXT NOT NULL DEFAULT ''
      );
      ALTER TABLE entries ADD COLUMN barcode TEXT;
    )sql",
    // 4: each cart read's lines (JSON), so that a restart settles the additions a stop left
    // unchecked against the cart as it was before; additions move on from `added` and
    // `unchecked` to `confirmed`, `not in cart` or `unclear` once a cart read shows them.
    R"sql(
      ALTER TABLE entries ADD COLUMN cart_lines TEXT;
      CREATE INDEX entries_carts ON entries (id) WHERE kind = 'cart' AND cart_lines IS NOT NULL;
    )sql",
};

void set_version(sql::Connection& db, int version) {
  // PRAGMA takes no bound parameter; the value is this program's own integer.
  const std::string text = "PRAGMA user_version = " + std::to_string(version);
  db.execute(text.c_str());
}

}  // namespace

int schema_version() { return static_cast<int>(std::size(kMigrations)); }

NewerSchema::NewerSchema(int found, int known)
    : std::runtime_error("the file was written by a newer Kestrion (schema version " + std::to_string(found) +
                         "; this one knows up to " + std::to_string(known) + "); it is left as it is"),
      found_(found) {}

int file_version(sql::Connection& db) { return static_cast<int>(db.query_int("PRAGMA user_version")); }

void prepare_and_migrate(sql::Connection& db, int target) {
  // Reading the version first also tells a file that is not a database (SQLITE_NOTADB) before
  // anything is written to it.
  const int found = file_version(db);
  if (found > schema_version()) throw NewerSchema(found, schema_version());
  db.execute("PRAGMA journal_mode = WAL");
  // In WAL mode NORMAL loses no committed row when the program is killed, only at a power cut.
  db.execute("PRAGMA synchronous = NORMAL");
  db.execute("PRAGMA foreign_keys = ON");
  // The version is read again inside each step's transaction: another program may have moved
  // the file on meanwhile.
  for (;;) {
    sql::Transaction step(db);
    const int version = file_version(db);
    if (version > schema_version()) throw NewerSchema(version, schema_version());
    if (version >= target) break;
    db.execute(kMigrations[version]);
    set_version(db, version + 1);
    step.commit();
  }
}

}  // namespace kestrion::journal
