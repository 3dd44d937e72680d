// The calendar rules that barcode dates need: real days, two-digit years, ISO text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrion::barcodes {

struct Date {
  int year, month, day;
};

bool is_leap_year(int year);
int days_in_month(int year, int month);

// The four-digit year of a two-digit year, by GS1's sliding window for the dates in its barcodes:
// within 49 years ahead of this year or 50 years behind it.
int full_year(int two_digit_year, int this_year);

// The date, if it exists: "2025-02-30" does not.
std::optional<Date> make_date(int year, int month, int day);
// Day 1 to 365 (366 in a leap year) of the year.
std::optional<Date> date_of_day_of_year(int year, int day_of_year);

// The value of digits (all of text must be ASCII digits); nothing otherwise.
std::optional<int> digits_value(std::string_view text);

// "YYYY-MM-DD".
std::string iso_date(const Date& date);

// This year by the system clock (UTC), the reference of the two-digit years.
int current_year();

}  // namespace kestrion::barcodes
