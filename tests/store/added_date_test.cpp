// The addedDate text: UTC, the shortest exact 3/6/9-digit fraction, "+00:00".
#include "store/added_date.hpp"

#include <gtest/gtest.h>

namespace kestrion::store {
namespace {

TEST(FormatAddedDate, FractionOnlyAsLongAsNeeded) {
  using namespace std::chrono;
  // Counted in nanoseconds so that each case's offset adds exactly.
  const sys_time<nanoseconds> second = sys_days{2026y / December / 16} + 14h + 43min + 53s;
  struct Case {
    nanoseconds past;
    const char* expected;
  } cases[] = {
      {0ns, "2026-12-16T14:43:53+00:00"},
      {120ms, "2026-12-16T14:43:53.120+00:00"},
      {12500us, "2026-12-16T14:43:53.012500+00:00"},
      {1ns, "2026-12-16T14:43:53.000000001+00:00"},
      {999999999ns, "2026-12-16T14:43:53.999999999+00:00"},
      {1us, "2026-12-16T14:43:53.000001+00:00"},
  };
  // 120ms fits three digits (.120), 12500us needs six (.012500) and 1ns needs nine. A zero
  // fraction drops the point as well.
  for (const auto& c : cases) EXPECT_EQ(format_added_date(second + c.past), c.expected);
  // Single-digit months and days, and a midnight time, are padded with zeros.
  EXPECT_EQ(format_added_date(sys_days{2000y / January / 2} + 0ns), "2000-01-02T00:00:00+00:00");
}

}  // namespace
}  // namespace kestrion::store
