// Local days and time texts from the time zone offset the platform reports.
#include "journal/local_time.hpp"

#include "platform/platform.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

namespace kestrion::journal {
namespace {

using namespace std::chrono;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Day from_days(std::int64_t days_since_epoch) {
  year_month_day ymd{sys_days{days{days_since_epoch}}};
  return Day{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::int64_t to_days(Day d) {
  return sys_days{year{d.year} / month{d.month} / day{d.day}}.time_since_epoch().count();
}

// The offset at a moment, remembered per quarter hour: time zones change their offset only on
// quarter hours, and asking the system costs microseconds per call, which an export of 100,000
// rows would feel.
long offset_at(std::int64_t seconds) {
  thread_local std::int64_t cached_quarter = std::numeric_limits<std::int64_t>::min();
  thread_local long cached_offset = 0;
  const std::int64_t quarter = floor_div(seconds, 900);
  if (quarter != cached_quarter) {
    cached_offset = platform::utc_offset_at(quarter * 900);
    cached_quarter = quarter;
  }
  return cached_offset;
}

void put2(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::optional<Day> parse_day(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int values[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = starts[i]; k < starts[i] + lengths[i]; ++k) {
      if (t[k] < '0' || t[k] > '9') return std::nullopt;
      values[i] = values[i] * 10 + (t[k] - '0');
    }
  }
  year_month_day ymd{year{values[0]}, month{static_cast<unsigned>(values[1])}, day{static_cast<unsigned>(values[2])}};
  if (!ymd.ok() || values[0] < 1970) return std::nullopt;
  return Day{values[0], static_cast<unsigned>(values[1]), static_cast<unsigned>(values[2])};
}

std::string format_day(Day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
  return buf;
}

Day add_days(Day d, int count) { return from_days(to_days(d) + count); }

Day local_day_of(std::int64_t utc_ms) {
  const std::int64_t seconds = floor_div(utc_ms, 1000);
  return from_days(floor_div(seconds + offset_at(seconds), 86400));
}

std::int64_t local_day_start_ms(Day d) {
  // Midnight as if it were UTC, moved by the offset in force then; a second pass settles the
  // offset when midnight is near a daylight saving change.
  const std::int64_t as_utc = to_days(d) * 86400;
  std::int64_t guess = as_utc - platform::utc_offset_at(as_utc);
  guess = as_utc - platform::utc_offset_at(guess);
  return guess * 1000;
}

std::string local_iso_time(std::int64_t utc_ms) {
  const std::int64_t seconds = floor_div(utc_ms, 1000);
  const long offset = offset_at(seconds);
  const std::int64_t local = seconds + offset;
  const Day d = from_days(floor_div(local, 86400));
  const int in_day = static_cast<int>(local - floor_div(local, 86400) * 86400);
  const long off_minutes = (offset < 0 ? -offset : offset) / 60;
  // "YYYY-MM-DDTHH:MM:SS+HH:MM", written digit by digit (this runs once per exported row).
  std::string out = "0000-00-00T00:00:00+00:00";
  put2(&out[0], d.year / 100);
  put2(&out[2], d.year % 100);
  put2(&out[5], static_cast<int>(d.month));
  put2(&out[8], static_cast<int>(d.day));
  put2(&out[11], in_day / 3600);
  put2(&out[14], in_day / 60 % 60);
  put2(&out[17], in_day % 60);
  out[19] = offset < 0 ? '-' : '+';
  put2(&out[20], static_cast<int>(off_minutes / 60));
  put2(&out[23], static_cast<int>(off_minutes % 60));
  return out;
}

std::int64_t now_ms() {
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kestrion::journal
