// Calendar rules for barcode dates.
#include "barcodes/calendar.hpp"

#include <chrono>
#include <cstdio>

namespace kestrion::barcodes {

// Turns the numbers in barcode dates into calendar dates that exist, by Gregorian rules. Callers
// parse text with digits_value and widen short years with full_year; make_date or
// date_of_day_of_year then rejects impossible days before iso_date writes the text.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked; make_date tests it first.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return days[month - 1];
}

int full_year(int two_digit_year, int this_year) {
  const int century = this_year / 100 * 100;
  const int difference = two_digit_year - this_year % 100;
  // With this_year 2025, 75 gives 2075, but 76 is 51 above 25 and gives 1976.
  if (difference >= 51) return century - 100 + two_digit_year;
  if (difference <= -50) return century + 100 + two_digit_year;
  return century + two_digit_year;
}

std::optional<Date> make_date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return Date{year, month, day};
}

std::optional<Date> date_of_day_of_year(int year, int day_of_year) {
  if (day_of_year < 1 || day_of_year > (is_leap_year(year) ? 366 : 365)) return std::nullopt;
  int month = 1;
  // Day 60 of 2025 loses January's 31 and February's 28, leaving 1 March.
  while (day_of_year > days_in_month(year, month)) {
    day_of_year -= days_in_month(year, month);
    ++month;
  }
  return Date{year, month, day_of_year};
}

std::optional<int> digits_value(std::string_view text) {
  // Nine digits always fit a 32-bit int; ten might not.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string iso_date(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

int current_year() {
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return static_cast<int>(today.year());
}

}  // namespace kestrion::barcodes
