// The SQL of the journal's rows: the writer's prepared statements and the readers' query.
#pragma once

#include "journal/entry.hpp"
#include "journal/sqlite.hpp"

#include <cstdint>
#include <vector>

namespace kestrion::journal {

// The statements the journal's writer uses, prepared once on its connection.
class EntryWriter {
 public:
  explicit EntryWriter(sql::Connection& db);

  // A new addition in state `sending`; its id.
  std::int64_t insert_addition(std::int64_t time_ms, std::string_view scan, std::string_view product_code,
                               std::string_view unit, std::int64_t quantity, std::string_view barcode = {});
  void finish_addition(std::int64_t id, std::string_view state, std::string_view detail,
                       std::optional<std::int64_t> store_status, std::int64_t duration_ms, std::int64_t changed_ms);
  // A refusal, cart read or sheet: written once in its final state.
  std::int64_t insert_record(std::int64_t time_ms, std::string_view kind, std::string_view scan, std::string_view state,
                             std::string_view detail, std::optional<std::int64_t> line_count,
                             std::optional<double> total, std::string_view barcode = {},
                             std::string_view cart_lines = {});
  // What a cart read showed of an addition (added to its detail, after the page's reply).
  void settle_addition(std::int64_t id, std::string_view state, std::string_view detail, std::int64_t changed_ms);
  // Every row still `sending` becomes `unchecked` at `now_ms`; how many did.
  int mark_unchecked(std::int64_t now_ms);
  // Removes the rows received before `before_ms`; how many.
  int prune(std::int64_t before_ms);

 private:
  sql::Connection& db_;
  sql::Statement insert_addition_;
  sql::Statement finish_addition_;
  sql::Statement insert_record_;
  sql::Statement settle_addition_;
  sql::Statement mark_unchecked_;
  sql::Statement prune_;
};

enum class Order { newest_first, oldest_first };

// The rows received in [from_ms, to_ms).
std::vector<Entry> read_entries(sql::Connection& db, std::int64_t from_ms, std::int64_t to_ms, Order order);

// Calls `each` for every row received in [from_ms, to_ms), oldest first, without keeping them.
template <class F>
void for_each_entry(sql::Connection& db, std::int64_t from_ms, std::int64_t to_ms, F&& each);

namespace detail {
extern const char* const kSelectAscending;
Entry entry_from(const sql::Statement& s);
}  // namespace detail

template <class F>
void for_each_entry(sql::Connection& db, std::int64_t from_ms, std::int64_t to_ms, F&& each) {
  sql::Statement s(db, detail::kSelectAscending);
  s.bind(1, from_ms).bind(2, to_ms);
  while (s.step()) each(detail::entry_from(s));
}

}  // namespace kestrion::journal
