// INI settings files, read with inih: "[section]" becomes a table, "name = value" a text entry.
#include "app/config_formats.hpp"

#include <ini.h>

#include <string>

namespace kestrion::app {
namespace {

// inih reads a line into a buffer of this size (its INI_MAX_LINE) and cuts longer lines in two,
// which can silently shorten a value; such lines are refused before parsing.
constexpr std::size_t kMaxLine = 200 - 2;

struct Builder {
  ConfigValue root;
  std::string last_section;
  std::string last_name;
  bool have_last = false;
};

int on_entry(void* user, const char* section, const char* name, const char* value) {
  auto& b = *static_cast<Builder*>(user);
  ConfigValue* table = &b.root;
  if (*section) {
    table = &b.root.table[section];
    if (!table->is_table()) *table = ConfigValue{};
  }
  ConfigValue& entry = table->table[name];
  // inih reports the indented continuation lines of a multi-line value as repeats of the same name.
  if (b.have_last && b.last_section == section && b.last_name == name && entry.kind == ConfigKind::Text) {
    entry.text.append("\n").append(value);
  } else {
    entry = ConfigValue::scalar(ConfigKind::Text, value);
  }
  b.last_section = section;
  b.last_name = name;
  b.have_last = true;
  return 1;
}

}  // namespace

Result<ConfigValue> parse_ini_config(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t start = 0; start <= text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxLine)
      return Error{"INI parse error at line " + std::to_string(line) + ": the line is longer than " +
                   std::to_string(kMaxLine) + " characters"};
    start = end + 1;
  }
  if (text.find('\0') != std::string_view::npos) return Error{"INI parse error: the text holds a NUL character"};

  Builder builder;
  std::string copy(text);  // inih wants a NUL-terminated string
  int rc = ini_parse_string(copy.c_str(), on_entry, &builder);
  if (rc > 0)
    return Error{"INI parse error at line " + std::to_string(rc) + ": expected \"[section]\" or \"name = value\""};
  if (rc < 0) return Error{"INI parse error: the reader ran out of memory"};
  return std::move(builder.root);
}

}  // namespace kestrion::app
