// One day of the journal as the history page reads it: the rows, newest first, and the totals.
#pragma once

#include "journal/entry.hpp"
#include "journal/local_time.hpp"

#include <string>
#include <vector>

namespace kestrion::journal {

// The day's rows counted by state. An addition the store took is `added` until a cart read
// after it tells: then `confirmed`, `not in cart` or `unclear`.
struct DayTotals {
  std::int64_t added = 0;      // additions the store answered as added, not (yet) seen in a cart
  std::int64_t quantity = 0;   // the quantities of the lines that went in: added and confirmed
  std::int64_t failed = 0;
  std::int64_t not_checked = 0;  // the older name of `unchecked`, kept by rows written before
  std::int64_t refused = 0;
  std::int64_t unchecked = 0;
  std::int64_t confirmed = 0;
  std::int64_t not_in_cart = 0;
  std::int64_t unclear = 0;
};

DayTotals day_totals(const std::vector<Entry>& entries);

// {"day","previous","next","today","totals":{...},"entries":[{...}]}
std::string history_json(Day day, Day today, const std::vector<Entry>& entries);

}  // namespace kestrion::journal
