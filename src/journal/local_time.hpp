// Days and times in the station's local time zone: the history's days, the export's time texts.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::journal {

struct Day {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  auto operator<=>(const Day&) const = default;
};

// "YYYY-MM-DD" exactly, a real calendar date; nothing otherwise.
std::optional<Day> parse_day(std::string_view text);
std::string format_day(Day day);
Day add_days(Day day, int count);

// The local day a moment (ms since 1970, UTC) falls on.
Day local_day_of(std::int64_t utc_ms);
// The moment the local day begins, in ms since 1970 (UTC).
std::int64_t local_day_start_ms(Day day);
// A moment as local ISO 8601 time with the offset: "2026-12-17T15:04:05+01:00".
std::string local_iso_time(std::int64_t utc_ms);

// Now, in ms since 1970 (UTC).
std::int64_t now_ms();

}  // namespace kestrion::journal
