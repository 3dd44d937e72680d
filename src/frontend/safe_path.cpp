// Rest-of-path conversion, segment by segment.
#include "frontend/safe_path.hpp"

#include "platform/utf8.hpp"

#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/pct_string_view.hpp>

namespace kestrion::frontend {

namespace urls = boost::urls;

namespace {

// Turns the raw tail of a request path into a list of plain segments. to_relative_path splits at
// "/" first and decodes each piece afterwards, so an encoded slash lands inside a segment, where
// acceptable refuses it instead of it acting as a separator. The checks therefore have to see
// decoded text. One refused segment fails the whole path.
bool acceptable(std::string_view s) {
  if (s.empty()) return false;
  if (s.front() == '.' || s.front() == '*') return false;
  char last = s.back();
  if (last == ':' || last == '<' || last == '>') return false;
  // A NUL would cut the name short when the path reaches the operating system.
  if (s.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return platform::is_valid_utf8(s);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  // Boost.URL decodes only well-formed text, so a "%" that starts no escape is escaped first.
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool escape = text[i] == '%' && i + 2 < text.size() && urls::grammar::hexdig_value(text[i + 1]) >= 0 &&
                  urls::grammar::hexdig_value(text[i + 2]) >= 0;
    // A stray "%" becomes "%25", which decodes back to "%": "100%" goes in as "100%25" and comes
    // out as "100%".
    if (text[i] == '%' && !escape) {
      escaped.append("%25");
    } else {
      escaped.push_back(text[i]);
    }
  }
  // The result is used without a check because each "%" now starts a well-formed escape.
  return urls::make_pct_string_view(escaped)->decode();
}

std::optional<std::vector<std::string>> to_relative_path(std::string_view rest) {
  std::vector<std::string> segments;
  std::size_t pos = 0;
  // With "<=" an empty tail still gets one pass, whose empty piece is skipped, giving an empty
  // list.
  while (pos <= rest.size()) {
    auto end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    auto raw = rest.substr(pos, end - pos);
    pos = end + 1;
    if (raw.empty()) continue;
    std::string segment = percent_decode(raw);
    // Tested before acceptable, which would refuse the leading dot. "a/%2e%2e/b" gives just "b".
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (acceptable(segment)) {
      segments.push_back(std::move(segment));
    } else {
      return std::nullopt;
    }
  }
  return segments;
}

}  // namespace kestrion::frontend
