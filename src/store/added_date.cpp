// The add-to-cart form's addedDate: UTC RFC 3339 with the shortest whole fraction.
#include "store/added_date.hpp"

#include <cstdio>

namespace kestrion::store {

// Splits a UTC time into day, clock time and leftover nanoseconds, then prints them with a fixed
// +00:00. Rounding is by floor, so times before 1970 keep a non-negative remainder: -1 ns gives
// 1969-12-31, 23:59:59 and 999999999.
std::string format_added_date(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  using namespace std::chrono;
  auto day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{floor<seconds>(time - day)};
  long long nanos = (time - floor<seconds>(time)).count();

  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                        static_cast<long long>(clock.seconds().count()));
  std::string text(buffer, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // The coarsest unit is tried first: 7000000 ns gives ".007", while 7000001 ns fails both tests
    // and gives ".007000001".
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
    }
    // The buffer can be reused for the fraction because text already holds its own copy of the
    // date.
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text += "+00:00";
  return text;
}

}  // namespace kestrion::store
