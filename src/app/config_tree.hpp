// The settings tree: what each settings source yields, the deep merge, and the reading into Settings.
#pragma once

#include "app/errors.hpp"
#include "app/settings.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrion::app {

// The kind a value had in its source; scalars of every kind are read as their text.
enum class ConfigKind { Null, Text, Integer, Float, Boolean, DateTime, Array, Table };

// One node of a settings tree: a scalar (its text form), an array or a table.
struct ConfigValue {
  ConfigKind kind = ConfigKind::Table;
  std::string text;                          // scalars
  std::vector<ConfigValue> items;            // Array
  std::map<std::string, ConfigValue> table;  // Table; keys as written, compared exactly
  std::string origin;                        // the source, for error messages ("configuration file ...")

  static ConfigValue scalar(ConfigKind kind, std::string text) {
    ConfigValue v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
  }
  static ConfigValue null() { return scalar(ConfigKind::Null, {}); }
  static ConfigValue array() {
    ConfigValue v;
    v.kind = ConfigKind::Array;
    return v;
  }

  bool is_table() const { return kind == ConfigKind::Table; }
  bool is_scalar() const { return kind != ConfigKind::Table && kind != ConfigKind::Array && kind != ConfigKind::Null; }
};

// "a table", "an integer", ...: the kind as it reads in a sentence.
std::string_view kind_name(ConfigKind kind);

// A double in plain text: shortest round-trip digits, ".0" added to whole numbers ("1000.0"),
// "inf", "-inf" and "NaN" for the non-finite values.
std::string format_float(double value);

// Marks every node of the tree as coming from origin.
void set_origin(ConfigValue& tree, const std::string& origin);

// Lays overlay over base: tables merge key by key, anything else replaces what was there. A null
// leaves the lower value in place (an empty YAML entry does not wipe a default).
void merge_into(ConfigValue& base, ConfigValue overlay);

// The environment source: each variable named "APP_" (any letter case) plus a key path sets that
// path, lower-cased and split at dots only, to its value as text. Other variables, and paths with an
// empty part ("APP_", "APP_a..b"), take no part.
ConfigValue environment_source(const std::vector<std::pair<std::string, std::string>>& variables);

// Reads server.http_domain and store.* over the built-in defaults. Unknown keys are ignored; a
// table where text is expected, or text where a table is expected, is an error.
Result<Settings> read_settings(const ConfigValue& root);

}  // namespace kestrion::app
