// Header block formatting, with the Date text cached per thread for the current second.
#include "frontend/response_head.hpp"

#include <array>
#include <charconv>
#include <chrono>

namespace kestrion::frontend {
namespace {

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_two_digits(std::string& out, unsigned n) {
  out.push_back(static_cast<char>('0' + n / 10 % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

// Formatting a date for every answer would cost more than the rest of the header block.
std::string_view current_date() {
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  if (now != cached_second) {
    cached = http_date(now);
    cached_second = now;
  }
  return cached;
}

}  // namespace

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string http_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  sys_seconds t{seconds{unix_seconds}};
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  std::string out;
  out.reserve(29);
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

void write_head(std::string& out, unsigned status, std::optional<std::string_view> content_type,
                std::uint64_t content_length, Persistence persistence) {
  out.clear();
  out.append("HTTP/1.1 ");
  append_number(out, status);
  out.push_back(' ');
  out.append(reason_phrase(status));
  out.append("\r\nServer: Kestrion\r\nDate: ");
  out.append(current_date());
  // Answers are never to be read as another type, nor the pages framed by other sites.
  out.append("\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: SAMEORIGIN\r\n");
  if (content_type) out.append("Content-Type: ").append(*content_type).append("\r\n");
  out.append("Content-Length: ");
  append_number(out, content_length);
  out.append("\r\n");
  switch (persistence) {
    case Persistence::keep_alive: break;
    case Persistence::keep_alive_http10: out.append("Connection: keep-alive\r\n"); break;
    case Persistence::close: out.append("Connection: close\r\n"); break;
  }
  out.append("\r\n");
}

}  // namespace kestrion::frontend
