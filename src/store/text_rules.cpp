// Text rules of the store pages: Unicode white space, trimming, first word, lossy UTF-8.
#include "store/text_rules.hpp"

#include "app/ascii.hpp"
#include "platform/utf8.hpp"

#include <cstdint>

namespace kestrion::store {
namespace {

// Zero-width characters such as U+200B and U+FEFF are outside these ranges, so trimming stops at
// them.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length of the valid UTF-8 sequence at `i` (0 when the bytes there are not one), and its code point.
std::size_t sequence_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto step = platform::decode_utf8(s, i);
  cp = step.code_point;
  return step.length;
}

// Decodes the character ending just before `end`; returns its start.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  // Needs `end` to be at least 1. The loop steps back over continuation bytes (10xxxxxx) to at
  // most four bytes, the longest UTF-8 sequence: for E3 80 80 with `end` 3, `start` goes 2, 1, 0.
  // The result is a candidate that the caller still has to decode.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::size_t white_space_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp;
    std::size_t len = sequence_at(text, i, cp);
    // A byte that is not UTF-8 ends the run just as a visible character does.
    if (len == 0 || !is_white_space(cp)) break;
    i += len;
  }
  return i;
}

std::size_t white_space_suffix(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = char_start_before(text, end);
    std::uint32_t cp;
    // The sequence must end exactly at `end`. In C3 A9 80 the candidate start is 0 but the
    // character there is two bytes long, not three, so the stray 80 stops the scan instead of
    // being cut off.
    if (sequence_at(text, start, cp) != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.size() - end;
}

std::string_view trim_white_space(std::string_view text) {
  text.remove_prefix(white_space_prefix(text));
  // The suffix is measured on what the prefix left. Measured on the whole text, three spaces would
  // count as 3 at both ends and more would be removed than is there; this way the second count is
  // 0.
  text.remove_suffix(white_space_suffix(text));
  return text;
}

std::string_view first_word(std::string_view text) {
  text.remove_prefix(white_space_prefix(text));
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp;
    std::size_t len = sequence_at(text, i, cp);
    if (len != 0 && is_white_space(cp)) break;
    // An invalid byte has length 0; it is taken as one byte of the word, without which the loop
    // would not advance.
    i += len ? len : 1;
  }
  return text.substr(0, i);
}

std::string remove_char(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char x : text)
    if (x != c) out.push_back(x);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  return platform::replace_invalid_utf8(bytes, platform::Utf8Replacement::per_maximal_prefix);
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  // 0x80..0x9F differ from Latin-1; 0 marks the five unassigned bytes (kept as C1 controls).
  static constexpr std::uint16_t high[32] = {
      0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
      0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    std::uint32_t cp = c;
    // 0x80 becomes U+20AC through the table, 0x81 has a 0 there and stays U+0081, and 0xE9 lies
    // outside the table and stays U+00E9, as in Latin-1.
    if (c >= 0x80 && c <= 0x9F && high[c - 0x80] != 0) cp = high[c - 0x80];
    platform::append_utf8(out, cp);
  }
  return out;
}

}  // namespace kestrion::store

namespace kestrion::store {
namespace {

// Returns the label in lower case without quotes or surrounding blanks: `text/html;
// Charset="ISO-8859-1"; x=y` gives `iso-8859-1`. Empty when no charset is named.
std::string charset_label(std::string_view content_type) {
  const std::string lower = app::ascii_lower(content_type);
  std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view label = std::string_view(lower).substr(at + 8);
  // Without a semicolon `find` gives npos, and `substr` then keeps the rest of the text.
  label = label.substr(0, label.find(';'));
  auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '"' && c != '\''; };
  while (!label.empty() && !not_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && !not_space(label.back())) label.remove_suffix(1);
  // `label` is a view into the local `lower`, so the result has to be a copy.
  return std::string(label);
}

}  // namespace

std::string decode_page_text(std::string_view body, std::string_view content_type) {
  // Entries must be in lower case, because the label compared with them has been lowered and the
  // match is exact.
  static constexpr std::string_view windows_1252_labels[] = {
      "ansi_x3.4-1968", "ascii",     "cp1252",   "cp819",           "csisolatin1", "ibm819",   "iso-8859-1",
      "iso-ir-100",     "iso8859-1", "iso88591", "iso_8859-1",      "iso_8859-1:1987", "l1", "latin1",
      "us-ascii",       "windows-1252", "x-cp1252"};
  std::string label = charset_label(content_type);
  for (auto known : windows_1252_labels)
    if (label == known) return windows_1252_to_utf8(body);
  return utf8_lossy(body);
}

}  // namespace kestrion::store
