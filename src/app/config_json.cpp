// JSON and JSON5 settings files: both become Boost.JSON values first.
#include "app/config_formats.hpp"

#include "app/json5.hpp"
#include "app/text_position.hpp"

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace kestrion::app {
namespace {

// Both formats are parsed to a Boost.JSON value, required to be an object at the top, and then
// copied recursively into a settings tree. Scalars are stored as text with a kind beside it, so
// 8080 becomes the text "8080" of kind Integer. Syntax errors come back as Error values before any
// conversion starts.
ConfigValue convert(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::object: {
      ConfigValue v;
      for (const auto& member : value.get_object()) v.table.insert_or_assign(std::string(member.key()), convert(member.value()));
      return v;
    }
    case boost::json::kind::array: {
      ConfigValue v = ConfigValue::array();
      for (const auto& item : value.get_array()) v.items.push_back(convert(item));
      return v;
    }
    case boost::json::kind::string: return ConfigValue::scalar(ConfigKind::Text, std::string(value.get_string()));
    case boost::json::kind::int64: return ConfigValue::scalar(ConfigKind::Integer, std::to_string(value.get_int64()));
    // Boost.JSON's parser uses this kind for integers above the int64 range, such as
    // 9223372036854775808; as text they keep every digit.
    case boost::json::kind::uint64: return ConfigValue::scalar(ConfigKind::Integer, std::to_string(value.get_uint64()));
    case boost::json::kind::double_: return ConfigValue::scalar(ConfigKind::Float, format_float(value.get_double()));
    case boost::json::kind::bool_: return ConfigValue::scalar(ConfigKind::Boolean, value.get_bool() ? "true" : "false");
    case boost::json::kind::null: return ConfigValue::null();
  }
  return ConfigValue::null();
}

// The format name only serves the message: a JSON file holding [1, 2] gives "JSON settings must be
// an object at the top level".
Result<ConfigValue> top_level_table(const boost::json::value& value, std::string_view format) {
  if (!value.is_object()) return Error{std::string(format) + " settings must be an object at the top level"};
  return convert(value);
}

// Turns the parser's byte offset into a line and a column counted in characters, so a two-byte
// letter earlier in the line moves the column by one.
std::string position_text(std::string_view text, std::size_t offset) {
  auto at = text_position(text, offset, ColumnUnit::characters, LineBreaks::lf);
  return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
}

}  // namespace

Result<ConfigValue> parse_json_config(std::string_view text) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  // On failure the return value is the number of characters consumed, which gives the error
  // position. Text other than white space after the complete value is an error too.
  std::size_t consumed = parser.write(text.data(), text.size(), ec);
  if (!ec) {
    // Text that breaks off, such as {"a":1, passes write and is only caught by finish, so that
    // error is placed at the end of the text.
    consumed = text.size();
    parser.finish(ec);
  }
  if (ec) return Error{"JSON parse error at " + position_text(text, consumed) + ": " + ec.message()};
  // release may only be called once finish has succeeded, which the check above ensures.
  return top_level_table(parser.release(), "JSON");
}

Result<ConfigValue> parse_json5_config(std::string_view text) {
  auto value = parse_json5(text);
  if (!value) return value.error();
  return top_level_table(*value, "JSON5");
}

}  // namespace kestrion::app
