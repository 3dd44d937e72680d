// The cookie jar's read-out: which stored cookies go to a URL, and the session cookie texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::store {

// One cookie as libcurl lists it (a Netscape cookie-file line).
struct StoredCookie {
  std::string domain;  // without the "#HttpOnly_" marker and without a leading dot
  bool include_subdomains = false;
  std::string path;
  bool secure = false;
  std::int64_t expires = 0;  // seconds since the epoch; 0 = for this session
  std::string name;
  std::string value;
};

// Parses "domain\tTRUE\t/\tFALSE\t0\tname\tvalue"; nothing for comments and broken lines.
std::optional<StoredCookie> parse_cookie_line(std::string_view line);

// The cookies of `jar` that a request to `url` carries, as a Cookie header value:
// "name=value; name2=value2" (more specific paths first, then in jar order). `now` is seconds
// since the epoch.
std::string cookie_header_for(const std::vector<StoredCookie>& jar, std::string_view url, std::int64_t now);

// Splits a cookie text at every "; " and each piece at every "="; a piece with exactly two
// parts is one cookie, other pieces are ignored, and a later repeat of a name wins.
std::map<std::string, std::string> read_cookie_pairs(std::string_view cookie_text);

// The Cookie header of the add-to-cart post and the cart request.
std::string session_cookie_header(std::string_view jsessionid, std::string_view routeid);

}  // namespace kestrion::store
