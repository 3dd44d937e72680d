// spdlog set-up with the station's record format and its own level filter syntax.
#include "app/logging.hpp"

#include "app/ascii.hpp"
#include "app/console.hpp"
#include "platform/platform.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace kestrion::app {
namespace {

// Upper-case level names padded to five ("INFO ", "WARN "): spdlog has none built in.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "ERROR", "OFF  "};
    // spdlog numbers its levels from trace 0 to off 6, which is the order of this table; critical,
    // at 5, prints as ERROR. The min keeps a larger value inside the array.
    auto name = names[std::min<int>(msg.level, 6)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The message, with continuation lines indented by four spaces.
class MessageFlag final : public spdlog::custom_flag_formatter {
 public:
  // A payload of "a", newline, "b" comes out as "a", newline, four spaces, "b", so a line starting
  // with "[" marks a new record.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    for (char c : std::string_view(msg.payload.data(), msg.payload.size())) {
      dest.push_back(c);
      if (c == '\n') dest.append(std::string_view("    "));
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

// Case does not matter, and both "warn" and "warning" are accepted. Any other word gives nullopt,
// which lets the filter parser try it as a module name.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// The result is a view into the caller's text, so it lives no longer than that text does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Single colons pass as well as "::", but a dash, dot or inner space makes the name invalid. The
// unsigned char parameter matters because isalnum is undefined for negative values.
bool valid_module(std::string_view m) {
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':'; });
}

// The mutex guards both the filter and the sink. The sink stays null until init_logging() or the
// first logger() call creates it.
struct LoggerRegistry {
  std::mutex mutex;
  LogFilter filter;
  spdlog::sink_ptr sink;
};

// The function-local static is built on first use, so a logger can be requested even while other
// static objects are still being initialised.
LoggerRegistry& registry() {
  static LoggerRegistry r;
  return r;
}

spdlog::sink_ptr make_sink(ColourMode mode) {
  // ANSI colour sequences on every system: a Windows console shows them once virtual-terminal
  // processing is on; where it cannot be switched on, automatic mode writes no colour at all.
  bool console_can_colour = mode != ColourMode::never && platform::enable_colour_on_stderr();
  // Only automatic mode depends on the console check. "always" keeps its colour even when the
  // check fails, and "never" skips the call altogether.
  auto colour = mode == ColourMode::always   ? spdlog::color_mode::always
                : mode == ColourMode::never ? spdlog::color_mode::never
                : console_can_colour        ? spdlog::color_mode::automatic
                                            : spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(colour);
  sink->set_formatter(make_record_formatter());
  return sink;
}

}  // namespace

// For the target "kestrion::backend", the entry "kestrion" matches because "::" follows its 8
// characters, while "kestrion::back" does not because "en" follows.
spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best = 0;
  auto level = default_level;
  for (const auto& [module, lvl] : modules) {
    bool match = target == module ||
                 (target.size() > module.size() + 1 && target.substr(0, module.size()) == module &&
                  target.substr(module.size(), 2) == "::");
    // With >=, the later of two equally long entries wins, so "kestrion=info,kestrion=debug" gives
    // debug.
    if (match && module.size() >= best) {
      best = module.size();
      level = lvl;
    }
  }
  return level;
}

// Parts are read from left to right, and a later bare level replaces an earlier one.
// "warn,kestrion=trace" sets the default to warn and adds one module entry. Empty parts are
// skipped, so an empty text leaves the default at info.
LogFilter parse_log_filter(std::string_view spec) {
  LogFilter f;
  while (!spec.empty()) {
    auto comma = spec.find(',');
    auto part = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // A level is tried before a module name, so a bare "debug" always sets the default level and
      // can never name a module.
      if (auto lvl = parse_level(part)) {
        f.default_level = *lvl;
      } else if (valid_module(part)) {
        f.modules.emplace_back(std::string(part), spdlog::level::trace);  // bare module: everything
      } else {
        f.invalid_parts.emplace_back(part);
      }
      continue;
    }
    auto module = trim(part.substr(0, eq));
    // The split is at the first "=", so "a=b=c" looks for a level called "b=c" and the whole part
    // is recorded as invalid.
    auto lvl = parse_level(trim(part.substr(eq + 1)));
    if (!valid_module(module) || !lvl) {
      f.invalid_parts.emplace_back(part);
      continue;
    }
    f.modules.emplace_back(std::string(module), *lvl);
  }
  return f;
}

// Unlike level names, these words must match exactly, case included; anything else means
// automatic.
ColourMode parse_colour_mode(std::string_view text) {
  if (text == "always") return ColourMode::always;
  if (text == "never") return ColourMode::never;
  return ColourMode::automatic;
}

std::unique_ptr<spdlog::formatter> make_record_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, std::string("\n"));
  // The flags are added before set_pattern because that call compiles the pattern and looks them
  // up. Only the level stands between the colour marks, %n is the log target, and the "Z" is plain
  // text that holds true because the formatter was created with UTC.
  f->add_flag<LevelFlag>('*').add_flag<MessageFlag>('&').set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %&");
  return f;
}

void init_logging() {
  const char* spec = std::getenv(kLogFilterVariable);
  const char* style = std::getenv(kLogStyleVariable);
  auto filter = parse_log_filter(spec ? spec : "info");
  for (const auto& part : filter.invalid_parts) {
    print_err("warning: invalid logging spec '" + part + "', ignoring it");
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::move(filter);
  r.sink = make_sink(parse_colour_mode(style ? style : "auto"));
  // Dropping the registered loggers makes the next logger() call build a new one with this filter
  // and sink. A logger pointer that a caller already holds keeps its old settings.
  spdlog::drop_all();
}

// The lock covers both lookup and registration, because spdlog throws when a name is registered
// twice. The level is fixed at creation, and flushing from trace upwards writes each record out at
// once.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  if (!r.sink) r.sink = make_sink(ColourMode::automatic);
  auto l = std::make_shared<spdlog::logger>(name, r.sink);
  l->set_level(r.filter.level_for(target));
  l->flush_on(spdlog::level::trace);
  spdlog::register_logger(l);
  return l;
}

}  // namespace kestrion::app
