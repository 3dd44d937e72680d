// Log record format and the level filter.
#include "app/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <regex>

namespace {

using spdlog::level::level_enum;

// Fills a log_msg directly instead of going through a logger, so the timestamp is fixed and the
// record can be compared as exact text. The message holds views of target and message, which stay
// valid until format returns.
std::string format(level_enum level, std::string_view target, std::string_view message) {
  auto f = kestrion::app::make_record_formatter();
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()), level,
                               spdlog::string_view_t(message.data(), message.size()));
  // 1797432192 is 2026-12-16 14:43:12 UTC. The extra 999 ms must vanish: the expected records end
  // in :12Z, so the fraction is cut off and not rounded up to :13.
  msg.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797432192)) + std::chrono::milliseconds(999);
  spdlog::memory_buf_t buf;
  f->format(msg, buf);
  return std::string(buf.data(), buf.size());
}

TEST(LogRecord, MatchesTheStationFormat) {
  EXPECT_EQ(format(level_enum::info, "kestrion::backend", "Starting websocket service"),
            "[2026-12-16T14:43:12Z INFO  kestrion::backend] Starting websocket service\n");
  // The level fills five columns, so "WARN" is followed by two spaces and "ERROR" by one.
  EXPECT_EQ(format(level_enum::warn, "kestrion", "a"), "[2026-12-16T14:43:12Z WARN  kestrion] a\n");
  EXPECT_EQ(format(level_enum::err, "kestrion", "a"), "[2026-12-16T14:43:12Z ERROR kestrion] a\n");
  EXPECT_EQ(format(level_enum::debug, "kestrion", "a"), "[2026-12-16T14:43:12Z DEBUG kestrion] a\n");
  EXPECT_EQ(format(level_enum::trace, "kestrion", "a"), "[2026-12-16T14:43:12Z TRACE kestrion] a\n");
  // A line break inside a message indents what follows by four spaces, so a continuation can't
  // pass for a new record.
  EXPECT_EQ(format(level_enum::info, "kestrion", "first\nsecond"),
            "[2026-12-16T14:43:12Z INFO  kestrion] first\n    second\n");
}

TEST(LogFilter, LevelsPerModule) {
  struct Case {
    const char* spec;
    const char* target;
    level_enum expected;
    // How many comma-separated parts are rejected. In "bogus=loud,=info,info" two are, and the
    // last still sets the level.
    std::size_t invalid;
  } cases[] = {
      {"", "kestrion::backend", level_enum::info, 0},
      {"info", "kestrion::backend", level_enum::info, 0},
      {"DEBUG", "kestrion", level_enum::debug, 0},
      {"warn,kestrion::backend=trace", "kestrion::backend", level_enum::trace, 0},
      {"warn,kestrion::backend=trace", "kestrion::frontend", level_enum::warn, 0},
      {"kestrion=error", "kestrion::backend", level_enum::err, 0},
      {"kestrion=error,kestrion::backend=debug", "kestrion::backend", level_enum::debug, 0},
      {"kestrion::back=debug", "kestrion::backend", level_enum::info, 0},  // prefix only on "::"
      {"kestrion::backend", "kestrion::backend", level_enum::trace, 0},    // bare module: all levels
      {"bogus=loud,=info,info", "kestrion", level_enum::info, 2},
      {"off", "kestrion", level_enum::off, 0},
  };
  for (const auto& c : cases) {
    auto f = kestrion::app::parse_log_filter(c.spec);
    EXPECT_EQ(f.level_for(c.target), c.expected) << c.spec << " for " << c.target;
    EXPECT_EQ(f.invalid_parts.size(), c.invalid) << c.spec;
  }
}

}  // namespace
