// The store login's back-off: 1 s doubling to 60 s, shortened by up to a quarter by the jitter.
#include "backend/retry_delay.hpp"

#include <gtest/gtest.h>

namespace kestrion::backend {
namespace {

using std::chrono::milliseconds;

TEST(RetryDelay, DoublesUpToTheLongestAndJitterOnlyShortens) {
  const RetryPolicy standard;
  const struct {
    unsigned failures;
    double jitter;
    long long ms;
  } cases[] = {
      {1, 0.0, 1000},   {2, 0.0, 2000},   {3, 0.0, 4000},    {6, 0.0, 32000},  {7, 0.0, 60000},
      {8, 0.0, 60000},  {1000, 0.0, 60000}, {0, 0.0, 1000},  {1, 1.0, 750},    {7, 1.0, 45000},
      {3, 0.5, 3500},   {2, -3.0, 2000},  {2, 7.0, 1500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_delay(c.failures, standard, c.jitter), milliseconds(c.ms)) << c.failures << " " << c.jitter;
  }
  // A test's shorter first wait doubles the same way.
  EXPECT_EQ(retry_delay(3, RetryPolicy{milliseconds(50), milliseconds(150)}, 0.0), milliseconds(150));
}

}  // namespace
}  // namespace kestrion::backend
