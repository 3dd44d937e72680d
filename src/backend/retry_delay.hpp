// How long the station waits before it tries the store login again.
#pragma once

#include <chrono>

namespace kestrion::backend {

struct RetryPolicy {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{60000};
};

// The wait after the `failures`-th failure in a row (1 for the first): `first`, doubling with
// each failure up to `longest`, then shortened by up to a quarter by `jitter` (0 to 1), so that
// stations that lost the store together do not all come back in the same second.
std::chrono::milliseconds retry_delay(unsigned failures, RetryPolicy policy, double jitter);

}  // namespace kestrion::backend
