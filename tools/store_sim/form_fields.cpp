// Form, query and cookie parsing for the simulator.
#include "store_sim/form_fields.hpp"

#include <boost/url/grammar/hexdig_chars.hpp>

namespace kestrion::store_sim {
namespace {

using boost::urls::grammar::hexdig_value;

// An escape is decoded only when two hex digits follow: "%41" gives 4 * 16 + 1 = 65, the letter A.
// Otherwise the percent sign is copied alone and the next characters are handled as usual, so
// "%zz" and a trailing "%4" come out unchanged.
std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hexdig_value(s[i + 1]) >= 0 && hexdig_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hexdig_value(s[i + 1]) * 16 + hexdig_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Splitting comes before decoding, so an escaped "%26" or "%3D" ends up inside a name or value
// instead of acting as a separator.
Fields parse_form(std::string_view body) {
  Fields fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    // Doubled or trailing separators, as in "a=1&&b=2&", add no fields.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      fields.emplace_back(decode_component(pair), std::string{});
    } else {
      // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
      fields.emplace_back(decode_component(pair.substr(0, eq)), decode_component(pair.substr(eq + 1)));
    }
  }
  return fields;
}

// Returns a copy. A field present without a value gives an empty string, while an absent one gives
// nullopt.
std::optional<std::string> field(const Fields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Both parts are views into `target`, which must outlive them. "/p" and "/p?" give the same
// result, an empty query.
std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

Fields parse_cookies(std::string_view header) {
  Fields cookies;
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view piece = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // Unlike parse_form, a piece without '=' is dropped, and names and values are kept without
    // percent-decoding.
    if (eq == std::string_view::npos) continue;
    cookies.emplace_back(std::string(trim(piece.substr(0, eq))), std::string(trim(piece.substr(eq + 1))));
  }
  return cookies;
}

}  // namespace kestrion::store_sim
