// The settings file formats: each turns a file's text into a settings tree (a table at the top).
#pragma once

#include "app/config_tree.hpp"
#include "app/errors.hpp"

#include <string_view>

namespace kestrion::app {

// Each parser is in its own source file: the TOML and YAML libraries are slow to compile.
// Errors carry the parser's description with the line and column where the parser gives them.
Result<ConfigValue> parse_toml_config(std::string_view text);   // config_toml.cpp (toml++)
Result<ConfigValue> parse_json_config(std::string_view text);   // config_json.cpp (Boost.JSON)
Result<ConfigValue> parse_json5_config(std::string_view text);  // config_json.cpp (json5.hpp)
Result<ConfigValue> parse_yaml_config(std::string_view text);   // config_yaml.cpp (yaml-cpp)
Result<ConfigValue> parse_ini_config(std::string_view text);    // config_ini.cpp (inih)

}  // namespace kestrion::app
