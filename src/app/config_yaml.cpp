// YAML settings files, read with yaml-cpp. Scalars keep the text as written ("8080", "yes", "0o17").
#include "app/config_formats.hpp"

#include <yaml-cpp/yaml.h>

#include <string>

namespace kestrion::app {
namespace {

std::string at_mark(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

Result<ConfigValue> convert(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      ConfigValue v;
      for (const auto& entry : node) {
        if (!entry.first.IsScalar()) return Error{"YAML error" + at_mark(entry.first.Mark()) + ": a key must be plain text"};
        auto child = convert(entry.second);
        if (!child) return child.error();
        v.table.insert_or_assign(entry.first.Scalar(), std::move(*child));
      }
      return v;
    }
    case YAML::NodeType::Sequence: {
      ConfigValue v = ConfigValue::array();
      for (const auto& item : node) {
        auto child = convert(item);
        if (!child) return child.error();
        v.items.push_back(std::move(*child));
      }
      return v;
    }
    case YAML::NodeType::Scalar: return ConfigValue::scalar(ConfigKind::Text, node.Scalar());
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: break;
  }
  return ConfigValue::null();
}

}  // namespace

Result<ConfigValue> parse_yaml_config(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull()) return ConfigValue{};  // an empty document sets nothing
    if (!root.IsMap()) return Error{"YAML settings must be a mapping at the top level"};
    return convert(root);
  } catch (const YAML::Exception& e) {
    return Error{"YAML parse error" + at_mark(e.mark) + ": " + e.msg};
  }
}

}  // namespace kestrion::app
