// The journal's SQL. Every value goes in as a bound parameter.
#include "journal/entries.hpp"

namespace kestrion::journal {
namespace {

// Writes and reads the rows of the entries table. An addition passes through several statements:
// it is inserted as `sending`, finished with the store's answer, and may later be settled by a
// cart read, each step finding it by the id the insert returned. Other records are inserted once,
// complete. Readers share this column list, and entry_from turns each row into an Entry by column
// position.
constexpr const char* kColumns =
    "id, time_ms, kind, scan, product_code, unit, quantity, state, detail, store_status, duration_ms, changed_ms, "
    "line_count, total, barcode";

// Keeps NULL apart from an empty text: only NULL gives nothing.
std::optional<std::string> optional_text(const sql::Statement& s, int column) {
  if (s.is_null(column)) return std::nullopt;
  return std::string(s.text(column));
}

std::optional<std::int64_t> optional_int(const sql::Statement& s, int column) {
  if (s.is_null(column)) return std::nullopt;
  return s.int64(column);
}

// The range is half open, so adjoining ranges neither share a row nor miss one. The id settles the
// order of rows received in the same millisecond.
const std::string kSelectNewest = std::string("SELECT ") + kColumns +
                                  " FROM entries WHERE time_ms >= ?1 AND time_ms < ?2 ORDER BY time_ms DESC, id DESC";
const std::string kSelectOldest = std::string("SELECT ") + kColumns +
                                  " FROM entries WHERE time_ms >= ?1 AND time_ms < ?2 ORDER BY time_ms, id";

}  // namespace

namespace detail {

// Points into kSelectOldest's own buffer, so that string has to be defined above it and stay
// unchanged.
const char* const kSelectAscending = kSelectOldest.c_str();

// The numbers are positions in kColumns, from 0 for id to 14 for barcode. A column added or moved
// there has to be moved here as well, or values land in the wrong members.
Entry entry_from(const sql::Statement& s) {
  Entry e;
  e.id = s.int64(0);
  e.time_ms = s.int64(1);
  e.kind = s.text(2);
  e.scan = s.text(3);
  e.product_code = optional_text(s, 4);
  e.unit = optional_text(s, 5);
  e.quantity = optional_int(s, 6);
  e.state = s.text(7);
  e.detail = s.text(8);
  e.store_status = optional_int(s, 9);
  e.duration_ms = optional_int(s, 10);
  e.changed_ms = optional_int(s, 11);
  e.line_count = optional_int(s, 12);
  if (!s.is_null(13)) e.total = s.real(13);
  e.barcode = optional_text(s, 14);
  return e;
}

}  // namespace detail

// Prepares all six statements up front, so the entries table must already have the columns they
// name. The connection is held by reference and has to outlive the writer. NULLIF stores an empty
// barcode or empty cart lines as NULL.
EntryWriter::EntryWriter(sql::Connection& db)
    : db_(db),
      insert_addition_(db,
                       "INSERT INTO entries (time_ms, kind, scan, product_code, unit, quantity, state, barcode) "
                       "VALUES (?1, 'addition', ?2, ?3, ?4, ?5, 'sending', NULLIF(?6, ''))"),
      finish_addition_(db,
                       "UPDATE entries SET state = ?2, detail = ?3, store_status = ?4, duration_ms = ?5, "
                       "changed_ms = ?6 WHERE id = ?1"),
      insert_record_(db,
                     "INSERT INTO entries (time_ms, kind, scan, state, detail, line_count, total, barcode, cart_lines) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULLIF(?8, ''), NULLIF(?9, ''))"),
      // The reply the page got stays; what the cart showed follows it.
      settle_addition_(db,
                       "UPDATE entries SET state = ?2, detail = CASE WHEN detail = '' THEN ?3 ELSE detail || '; ' || ?3 "
                       "END, changed_ms = ?4 WHERE id = ?1"),
      mark_unchecked_(db, "UPDATE entries SET state = 'unchecked', changed_ms = ?1 WHERE state = 'sending'"),
      prune_(db, "DELETE FROM entries WHERE time_ms < ?1") {}

std::int64_t EntryWriter::insert_addition(std::int64_t time_ms, std::string_view scan, std::string_view product_code,
                                          std::string_view unit, std::int64_t quantity, std::string_view barcode) {
  insert_addition_.bind(1, time_ms).bind(2, scan).bind(3, product_code).bind(4, unit).bind(5, quantity);
  insert_addition_.bind(6, barcode);
  insert_addition_.run();
  // Read straight after the insert, because a further insert on this connection would replace the
  // value.
  return db_.last_insert_id();
}

// Matches on the id alone, whatever state the row is in, and replaces the detail, whereas
// settle_addition appends to it.
void EntryWriter::finish_addition(std::int64_t id, std::string_view state, std::string_view detail,
                                  std::optional<std::int64_t> store_status, std::int64_t duration_ms,
                                  std::int64_t changed_ms) {
  finish_addition_.bind(1, id).bind(2, state).bind(3, detail).bind(4, store_status).bind(5, duration_ms).bind(6,
                                                                                                            changed_ms);
  finish_addition_.run();
}

// Product code, unit and quantity are not among the columns set here. Cart lines left empty become
// NULL, and read_cart_memory passes over such a row when it looks for the last cart.
std::int64_t EntryWriter::insert_record(std::int64_t time_ms, std::string_view kind, std::string_view scan,
                                        std::string_view state, std::string_view detail,
                                        std::optional<std::int64_t> line_count, std::optional<double> total,
                                        std::string_view barcode, std::string_view cart_lines) {
  insert_record_.bind(1, time_ms).bind(2, kind).bind(3, scan).bind(4, state).bind(5, detail).bind(6, line_count);
  insert_record_.bind(7, total).bind(8, barcode).bind(9, cart_lines);
  insert_record_.run();
  return db_.last_insert_id();
}

// With "OK" already in the detail, settling with "2 in cart" leaves "OK; 2 in cart"; an empty
// detail simply becomes the new text. A second call for the same row appends once more.
void EntryWriter::settle_addition(std::int64_t id, std::string_view state, std::string_view detail,
                                  std::int64_t changed_ms) {
  settle_addition_.bind(1, id).bind(2, state).bind(3, detail).bind(4, changed_ms);
  settle_addition_.run();
}

// Selects by state alone, so it would also turn an addition that is still under way.
// read_cart_memory looks for `added` and `unchecked` rows, so additions a stop left `sending` are
// found there only after this has run.
int EntryWriter::mark_unchecked(std::int64_t now_ms) {
  mark_unchecked_.bind(1, now_ms);
  mark_unchecked_.run();
  return db_.changes();
}

// Rows of every kind go, cart reads with their lines included. A row received exactly at before_ms
// stays.
int EntryWriter::prune(std::int64_t before_ms) {
  prune_.bind(1, before_ms);
  prune_.run();
  return db_.changes();
}

// Holds the whole range in memory; for_each_entry reads the same rows one at a time.
std::vector<Entry> read_entries(sql::Connection& db, std::int64_t from_ms, std::int64_t to_ms, Order order) {
  sql::Statement s(db, order == Order::newest_first ? kSelectNewest.c_str() : kSelectOldest.c_str());
  s.bind(1, from_ms).bind(2, to_ms);
  std::vector<Entry> out;
  while (s.step()) out.push_back(detail::entry_from(s));
  return out;
}

}  // namespace kestrion::journal
