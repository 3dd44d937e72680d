// The cookie jar's read-out: which stored cookies go to a URL, and the session cookie texts.
#include "store/cookies.hpp"

#include "app/ascii.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <charconv>

namespace kestrion::store {
namespace {

using app::ascii_iequals;

// Selects the stored cookies that fit a URL and builds or splits cookie texts. parse_cookie_line
// turns one jar line into a StoredCookie; cookie_header_for then filters a list of them by domain,
// path, security and expiry, and joins the rest into a header value. read_cookie_pairs and
// session_cookie_header work on plain text and need no jar. Nothing here keeps state, and the
// caller supplies the current time.
bool domain_matches(const StoredCookie& cookie, std::string_view host) {
  if (ascii_iequals(cookie.domain, host)) return true;
  if (!cookie.include_subdomains || host.size() <= cookie.domain.size()) return false;
  std::string_view tail = host.substr(host.size() - cookie.domain.size());
  return host[host.size() - cookie.domain.size() - 1] == '.' && ascii_iequals(tail, cookie.domain);
}

// RFC 6265 path-match.
bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path.empty()) cookie_path = "/";
  if (request_path.substr(0, cookie_path.size()) != cookie_path) return false;
  // A bare prefix is not enough: "/cart" covers "/cart" and "/cart/items" but not "/cartoon". The
  // index is in range because the request path is longer than the cookie path once the first test
  // fails.
  return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
         request_path[cookie_path.size()] == '/';
}

}  // namespace

std::optional<StoredCookie> parse_cookie_line(std::string_view line) {
  constexpr std::string_view http_only = "#HttpOnly_";
  // This marker also starts with "#", so it must be tested before the comment check or HttpOnly
  // cookies would be lost.
  if (line.substr(0, http_only.size()) == http_only) {
    line.remove_prefix(http_only.size());
  } else if (!line.empty() && line.front() == '#') {
    return std::nullopt;
  }
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Six tabs must be found; whatever follows the sixth is the value, which may be empty or hold
  // further tabs.
  while (fields.size() < 6) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return std::nullopt;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  StoredCookie cookie;
  std::string_view domain = fields[0];
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  cookie.domain = domain;
  cookie.include_subdomains = fields[1] == "TRUE";
  cookie.path = fields[2];
  cookie.secure = fields[3] == "TRUE";
  // A field that is not a number, or is too large, leaves expires at 0, which makes it a session
  // cookie.
  std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), cookie.expires);
  cookie.name = fields[5];
  cookie.value = line.substr(start);
  return cookie;
}

std::string cookie_header_for(const std::vector<StoredCookie>& jar, std::string_view url, std::int64_t now) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  std::string host = parsed->host();
  std::string path = parsed->path().empty() ? std::string(1, '/') : std::string(parsed->path());
  bool https = ascii_iequals(parsed->scheme(), "https");
  // Like libcurl, loopback counts as a secure context.
  bool secure_context = https || host == "127.0.0.1" || host == "localhost" || host == "[::1]";

  std::vector<const StoredCookie*> chosen;
  for (const auto& cookie : jar) {
    if (!domain_matches(cookie, host) || !path_matches(cookie.path, path)) continue;
    if (cookie.secure && !secure_context) continue;
    // Zero is exempt because it marks a session cookie; a cookie expiring exactly at `now` is
    // already left out.
    if (cookie.expires != 0 && cookie.expires <= now) continue;
    chosen.push_back(&cookie);
  }
  // The sort must be stable to keep jar order among paths of equal length. The pointers refer into
  // `jar`, which stays unchanged throughout.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const StoredCookie* a, const StoredCookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const auto* cookie : chosen) {
    if (!header.empty()) header += "; ";
    header.append(cookie->name).append("=").append(cookie->value);
  }
  return header;
}

std::map<std::string, std::string> read_cookie_pairs(std::string_view cookie_text) {
  std::map<std::string, std::string> pairs;
  std::size_t start = 0;
  // "a=1; b=2" is read at start 0 and 5, then start becomes 10, past the size of 8, and the loop
  // ends. Empty text, or a trailing "; ", gives one empty piece that has no "=" and is skipped.
  while (start <= cookie_text.size()) {
    std::size_t end = cookie_text.find("; ", start);
    if (end == std::string_view::npos) end = cookie_text.size();
    std::string_view piece = cookie_text.substr(start, end - start);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
      pairs[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    start = end + 2;
  }
  return pairs;
}

// Both names are written even when a value is empty, and the values go in unescaped: "A" and "B"
// give "JSESSIONID=A; ROUTEID=B;".
std::string session_cookie_header(std::string_view jsessionid, std::string_view routeid) {
  std::string header = "JSESSIONID=";
  header.append(jsessionid).append("; ROUTEID=").append(routeid).append(";");
  return header;
}

}  // namespace kestrion::store
