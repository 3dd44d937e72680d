// The store login's back-off: pure arithmetic.
#include "backend/retry_delay.hpp"

#include <algorithm>

namespace kestrion::backend {

// Works out one wait from the caller's failure count and jitter; with the defaults, 3 failures and
// jitter 1 give 4000 ms, cut to 3000.
std::chrono::milliseconds retry_delay(unsigned failures, RetryPolicy policy, double jitter) {
  auto delay = policy.first;
  // Stopping at `longest` keeps a long run of failures from overflowing the count; 0 and 1
  // failures both give `first`.
  for (unsigned i = 1; i < failures && delay < policy.longest; ++i) delay *= 2;
  delay = std::min(delay, policy.longest);
  jitter = std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(delay.count()) * (1.0 - 0.25 * jitter)));
}

}  // namespace kestrion::backend
