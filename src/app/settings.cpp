// load_config: built-in defaults, then the settings file in the working directory, then APP_ variables.
#include "app/settings.hpp"

#include "app/config_file.hpp"
#include "app/config_tree.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <system_error>

namespace kestrion::app {

bool open_browser_by_default() { return platform::opens_browser_by_default(); }

Result<Settings> load_config() {
  // The defaults are Settings' own member values; read_settings starts from them.
  ConfigValue merged;

  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Error::chain("cannot determine the working directory", describe(ec));
  auto file = read_settings_file(cwd);
  if (!file) return file.error();
  if (*file) merge_into(merged, std::move(**file));

  merge_into(merged, environment_source(platform::environment_variables()));
  return read_settings(merged);
}

}  // namespace kestrion::app
