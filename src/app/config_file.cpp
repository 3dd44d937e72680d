// Finding, reading and parsing the settings file.
#include "app/config_file.hpp"

#include "app/config_formats.hpp"
#include "app/console.hpp"
#include "platform/platform.hpp"
#include "platform/utf8.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrion::app {
namespace {

using Parser = Result<ConfigValue> (*)(std::string_view);

// Tries the known file names in a directory in table order and turns the first regular file found
// into a settings tree. Its text is read whole, stripped of a byte order mark and checked as UTF-8
// before the parser from the same table row sees it. The first match is final: if it cannot be
// read or parsed, that error is returned and no later format is tried.
struct Format {
  std::string_view extension;
  Parser parse;
};

// The order is the priority: with both config.toml and config.json present, only the TOML file is
// read.
constexpr Format kFormats[] = {
    {"toml", parse_toml_config}, {"json", parse_json_config}, {"yaml", parse_yaml_config},
    {"yml", parse_yaml_config},  {"ini", parse_ini_config},   {"json5", parse_json5_config},
};

constexpr std::string_view kBaseName = "config";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string display(const std::filesystem::path& path) {
  // A path that has no UTF-8 form is shown in its generic form, so an error message can still name
  // it.
  return app::quoted(platform::path_to_utf8(path).value_or(path.generic_string()));
}

bool is_file(const std::filesystem::path& path) {
  // The error_code overload does not throw; a missing path or a failed status query simply counts
  // as no file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Result<std::string> read_text(const std::filesystem::path& path) {
  // Cleared so that a leftover value from an earlier call is not reported as the reason for this
  // open.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The stream does not say why, but the failed open left the reason in errno.
    int reason = errno;
    if (reason == 0) return Error{"cannot be opened"};
    return Error{describe(std::error_code(reason, std::generic_category()))};
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{"read failed"};
  // Editors on Windows like to start UTF-8 files with a byte order mark.
  if (std::string_view(text).starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  if (!platform::is_valid_utf8(text)) return Error{"the file is not valid UTF-8 text"};
  return text;
}

}  // namespace

Result<std::optional<ConfigValue>> read_settings_file(const std::filesystem::path& directory) {
  std::filesystem::path bare = directory / std::string(kBaseName);
  // Checked before the table, so a bare "config" file is an error even when a valid config.toml
  // lies beside it.
  if (is_file(bare)) return Error{"configuration file " + display(bare) + " is not of a registered file format"};

  for (const Format& format : kFormats) {
    std::filesystem::path path = directory / (std::string(kBaseName) + "." + std::string(format.extension));
    if (!is_file(path)) continue;
    std::string origin = "configuration file " + display(path);
    auto text = read_text(path);
    if (!text) return text.error().context(origin);
    auto tree = format.parse(*text);
    if (!tree) return tree.error().context(origin);
    set_origin(*tree, origin);
    return std::optional<ConfigValue>(std::move(*tree));
  }
  // Success with an empty optional: the caller can tell "no settings file" from a file that
  // failed.
  return std::optional<ConfigValue>();
}

}  // namespace kestrion::app
