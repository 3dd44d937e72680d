// The environment rule: variables "NAME=value", one a line, laid over a settings file's tree.
#include "app/config_tree.hpp"
#include "quiet.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app = kestrion::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::string>> variables;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const auto equals = line.find('=');
    // The first '=' splits the line: "A=b=c" gives name "A" and value "b=c", and "=x" gives an
    // empty name. A line without '=' is skipped.
    if (equals != std::string_view::npos) variables.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    // The last line has no newline. Without this break, end + 1 would wrap to 0, nothing would be
    // removed and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  app::ConfigValue root;
  // This goes in before the merge, so the variables are laid over an existing value.
  root.table["server"].table["http_domain"] = app::ConfigValue::scalar(app::ConfigKind::Text, "localhost:8000");
  app::merge_into(root, app::environment_source(variables));
  auto settings = app::read_settings(root);
  (void)settings;
  return 0;
}
