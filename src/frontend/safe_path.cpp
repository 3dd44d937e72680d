// Rest-of-path conversion, segment by segment.
#include "frontend/safe_path.hpp"

#include "app/utf8.hpp"

namespace kestrion::frontend {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool acceptable(std::string_view s) {
  if (s.empty()) return false;
  if (s.front() == '.' || s.front() == '*') return false;
  char last = s.back();
  if (last == ':' || last == '<' || last == '>') return false;
  // A NUL would cut the name short when the path reaches the operating system.
  if (s.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return app::is_valid_utf8(s);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::vector<std::string>> to_relative_path(std::string_view rest) {
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    auto raw = rest.substr(pos, end - pos);
    pos = end + 1;
    if (raw.empty()) continue;
    std::string segment = percent_decode(raw);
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
