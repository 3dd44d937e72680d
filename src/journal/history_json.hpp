// One day of the journal as the history page reads it: the rows, newest first, and the totals.
#pragma once

#include "journal/entry.hpp"
#include "journal/local_time.hpp"

#include <string>
#include <vector>

namespace kestrion::journal {

struct DayTotals {
  std::int64_t added = 0;     // additions that went in
  std::int64_t quantity = 0;  // their quantities together
  std::int64_t failed = 0;
  std::int64_t not_checked = 0;
  std::int64_t refused = 0;
};

DayTotals day_totals(const std::vector<Entry>& entries);

// {"day","previous","next","today","totals":{...},"entries":[{...}]}
std::string history_json(Day day, Day today, const std::vector<Entry>& entries);

}  // namespace kestrion::journal
