// TOML settings files, read with toml++.
#include "app/config_formats.hpp"

#include <toml++/toml.h>

#include <sstream>
#include <string>

namespace kestrion::app {
namespace {

template <class T>
std::string stream_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Recurses through tables and arrays, so the result nests just as the document does and shares no
// storage with it. Origins stay empty here; until set_origin has run, an error message cannot name
// the source.
ConfigValue convert(const toml::node& node) {
  return node.visit([](const auto& n) -> ConfigValue {
    using N = std::decay_t<decltype(n)>;
    if constexpr (std::is_same_v<N, toml::table>) {
      ConfigValue v;
      // Each key is copied into its own string, because the parsed table ends with
      // parse_toml_config while this tree lives on.
      for (const auto& [key, child] : n) v.table.emplace(std::string(key.str()), convert(child));
      return v;
    } else if constexpr (std::is_same_v<N, toml::array>) {
      ConfigValue v = ConfigValue::array();
      for (const auto& child : n) v.items.push_back(convert(child));
      return v;
    } else if constexpr (std::is_same_v<N, toml::value<std::string>>) {
      return ConfigValue::scalar(ConfigKind::Text, n.get());
    } else if constexpr (std::is_same_v<N, toml::value<std::int64_t>>) {
      // Plain decimal, whatever base the file wrote it in (0x10 -> "16").
      return ConfigValue::scalar(ConfigKind::Integer, std::to_string(n.get()));
    } else if constexpr (std::is_same_v<N, toml::value<double>>) {
      // Later checks see this text, not the number: 30.0 becomes "30.0", which whole_seconds
      // refuses, while the integer 30 passes.
      return ConfigValue::scalar(ConfigKind::Float, format_float(n.get()));
    } else if constexpr (std::is_same_v<N, toml::value<bool>>) {
      return ConfigValue::scalar(ConfigKind::Boolean, n.get() ? "true" : "false");
    } else {
      // date, time and date-time: their TOML text form
      return ConfigValue::scalar(ConfigKind::DateTime, stream_text(n.get()));
    }
  });
}

}  // namespace

// A syntax error arrives as an exception and leaves as an Error holding the place where the faulty
// text begins. Other exceptions, such as std::bad_alloc, pass through.
Result<ConfigValue> parse_toml_config(std::string_view text) {
  try {
    toml::table table = toml::parse(text);
    return convert(table);
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    return Error{"TOML parse error at line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) +
                 ": " + std::string(e.description())};
  }
}

}  // namespace kestrion::app
