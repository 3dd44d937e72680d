// The settings file: "config.<format extension>" in a directory, read into a settings tree.
#pragma once

#include "app/config_tree.hpp"
#include "app/errors.hpp"

#include <filesystem>
#include <optional>

namespace kestrion::app {

// Looks for the settings file in directory and reads the first one found: a file named exactly
// "config" is tried first and always fails, having no format; then "config.toml", "config.json",
// "config.yaml", "config.yml", "config.ini" and "config.json5". Only regular files count (a
// directory named "config" is passed over). Nothing found is not an error.
// Errors begin with the file named in quotes.
Result<std::optional<ConfigValue>> read_settings_file(const std::filesystem::path& directory);

}  // namespace kestrion::app
