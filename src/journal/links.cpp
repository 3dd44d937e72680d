// The links' SQL. Every value goes in as a bound parameter.
#include "journal/links.hpp"

namespace kestrion::journal {

// Saving an existing key overwrites its row, except that an empty barcode keeps the stored one.
// Journal::run applies the same rule to its in-memory links, so change both together.
LinkWriter::LinkWriter(sql::Connection& db)
    : db_(db),
      save_(db,
            "INSERT INTO links (key, product_code, unit, quantity, linked_ms, barcode) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (key) DO UPDATE SET product_code = excluded.product_code, "
            "unit = excluded.unit, quantity = excluded.quantity, linked_ms = excluded.linked_ms, "
            "barcode = CASE WHEN excluded.barcode = '' THEN links.barcode ELSE excluded.barcode END"),
      remove_(db, "DELETE FROM links WHERE key = ?1") {}

// Opens no transaction itself: the journal's write_all wraps the whole batch in one, so a failure
// midway leaves none of its links saved.
void LinkWriter::save(const Link& link) {
  save_.bind(1, link.key).bind(2, link.product_code).bind(3, link.unit).bind(4, link.quantity);
  save_.bind(5, link.linked_ms).bind(6, link.barcode);
  save_.run();
}

bool LinkWriter::remove(std::string_view key) {
  remove_.bind(1, key);
  remove_.run();
  // Read straight after the delete, before another statement changes the count; 0 means the key
  // had no link.
  return db_.changes() > 0;
}

std::vector<Link> read_links(sql::Connection& db) {
  sql::Statement s(db, "SELECT key, product_code, unit, quantity, linked_ms, barcode FROM links ORDER BY key");
  std::vector<Link> out;
  while (s.step()) {
    // Columns are read by position, so this order must match the SELECT list.
    out.push_back(Link{std::string(s.text(0)), std::string(s.text(1)), std::string(s.text(2)), s.int64(3),
                       s.int64(4), std::string(s.text(5))});
  }
  return out;
}

}  // namespace kestrion::journal
