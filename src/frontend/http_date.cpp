// IMF-fixdate formatting, with the text of the current second cached per thread.
#include "frontend/http_date.hpp"

#include <array>
#include <charconv>
#include <chrono>

namespace kestrion::frontend {
namespace {

void append_number(std::string& out, std::uint64_t n) {
  // The largest 64-bit number has 20 digits, so the buffer always suffices and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// Pads with a zero and keeps the last two digits: 7 gives "07".
void append_two_digits(std::string& out, unsigned n) {
  out.push_back(static_cast<char>('0' + n / 10 % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

}  // namespace

std::string http_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  sys_seconds t{seconds{unix_seconds}};
  // floor rounds down for times before 1970 too, so the time of day is never negative: -1 gives
  // 23:59:59 on 31 December 1969.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  std::string out;
  out.reserve(29);
  // c_encoding counts from Sunday as 0, the order of kDays: second 0 falls on a Thursday, index 4.
  // Months count from 1, hence the 1 taken off below.
  out.append(kDays[weekday{day}.c_encoding()]).append(", ");
  append_two_digits(out, static_cast<unsigned>(ymd.day()));
  out.append(" ").append(kMonths[static_cast<unsigned>(ymd.month()) - 1]).append(" ");
  append_number(out, static_cast<std::uint64_t>(static_cast<int>(ymd.year())));
  out.append(" ");
  append_two_digits(out, static_cast<unsigned>(hms.hours().count()));
  out.push_back(':');
  append_two_digits(out, static_cast<unsigned>(hms.minutes().count()));
  out.push_back(':');
  append_two_digits(out, static_cast<unsigned>(hms.seconds().count()));
  out.append(" GMT");
  return out;
}

// The view points into this thread's own string. It holds until the same thread calls again in
// another second or ends, so a caller that keeps the date longer must copy it.
std::string_view current_http_date() {
  // No present time equals -1, so a thread's first call formats the date.
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  if (now != cached_second) {
    cached = http_date(now);
    // Set after the text: if formatting throws, the old second stays and the next call tries
    // again.
    cached_second = now;
  }
  return cached;
}

}  // namespace kestrion::frontend
