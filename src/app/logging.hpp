// Logger set-up and log targets: "[2026-12-16T15:03:12Z INFO  kestrion::backend] message" on stderr.
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::app {

// Log targets are fixed texts, never derived from file or namespace names.
inline constexpr std::string_view kLogBackend = "kestrion::backend";
inline constexpr std::string_view kLogFrontend = "kestrion::frontend";

// Environment variables of the logger.
inline constexpr const char* kLogFilterVariable = "KESTRION_LOG";
inline constexpr const char* kLogStyleVariable = "KESTRION_LOG_STYLE";

enum class ColourMode { automatic, always, never };

// A parsed filter: a default level plus per-module levels ("kestrion::backend=debug").
struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> modules;
  std::vector<std::string> invalid_parts;  // parts that could not be read, for the warning

  // The level for a target: the longest module entry that equals the target or is a
  // "::"-separated prefix of it, else the default.
  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Parses "info", "kestrion::backend=debug", "warn,kestrion=trace", ...
LogFilter parse_log_filter(std::string_view spec);
ColourMode parse_colour_mode(std::string_view text);

// The record formatter (exposed for tests): UTC, whole seconds, level padded to five.
std::unique_ptr<spdlog::formatter> make_record_formatter();

// Installs the logger from the environment; prints "warning: invalid logging spec ..."
// on stderr for each unreadable part. Call once, before anything is logged.
void init_logging();

// The logger of a target, created on first use with the filter's level.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace kestrion::app
