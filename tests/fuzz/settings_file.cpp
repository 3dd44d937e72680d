// One settings file format (FORMAT_toml, FORMAT_json, ...): parse, then read as the settings.
#include "app/config_formats.hpp"
#include "app/config_tree.hpp"
#include "quiet.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace app = kestrion::app;

namespace {

// The format is fixed at compile time, so each build fuzzes one parser, and a build without a
// FORMAT_ macro stops with an error.
app::Result<app::ConfigValue> parse(std::string_view text) {
#if defined(FORMAT_toml)
  return app::parse_toml_config(text);
#elif defined(FORMAT_json)
  return app::parse_json_config(text);
#elif defined(FORMAT_json5)
  return app::parse_json5_config(text);
#elif defined(FORMAT_yaml)
  return app::parse_yaml_config(text);
#elif defined(FORMAT_ini)
  return app::parse_ini_config(text);
#else
#error "no FORMAT_ given"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = parse(text);
  if (!tree) return 0;
  // Refusing the text is fine, but a parse that succeeds must give a table at the root, even when
  // the input is a lone scalar or list.
  kestrion::fuzz::check(tree->is_table());
  // The origin is set before the merge, while the tree still holds only this file's values.
  app::set_origin(*tree, "configuration file \"config\"");
  app::ConfigValue merged;
  app::merge_into(merged, *tree);
  auto settings = app::read_settings(merged);
  (void)settings;
  return 0;
}
