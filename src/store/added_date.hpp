// The add-to-cart form's addedDate: UTC RFC 3339 with the shortest whole fraction.
#pragma once

#include <chrono>
#include <string>

namespace kestrion::store {

// "2026-12-16T14:43:53+00:00" at a whole second; otherwise a 3-, 6- or 9-digit fraction,
// the shortest of those that is exact ("…53.012500+00:00" at 12.5 ms).
std::string format_added_date(std::chrono::sys_time<std::chrono::nanoseconds> time);

}  // namespace kestrion::store
