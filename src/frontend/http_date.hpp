// The Date header's text for the answer heads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrion::frontend {

// The IMF-fixdate of a time given in seconds since 1970 ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::int64_t unix_seconds);

// The IMF-fixdate of now, formatted once per second and thread: formatting a date for every
// answer would cost more than the rest of the head.
std::string_view current_http_date();

}  // namespace kestrion::frontend
