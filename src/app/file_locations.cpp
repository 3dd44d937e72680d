/*
 * Picks the paths of the credentials file and the journal database from the executable's
 * directory, an environment variable or a setting, without opening or creating anything.
 */
#include "app/file_locations.hpp"

#include "platform/platform.hpp"

#include <cstdlib>
#include <system_error>

namespace kestrion::app {

std::optional<std::filesystem::path> get_credentials_file() {
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  auto beside = exe->parent_path() / kCredentialsFileName;
  std::error_code ec;
  // Any kind of entry counts, a directory included, as long as its metadata can be read.
  auto st = std::filesystem::status(beside, ec);
  // An entry whose status cannot be read counts as absent, so the variable decides; its path is
  // returned without checking that it exists.
  if (!ec && st.type() != std::filesystem::file_type::not_found) return beside;
  if (auto value = platform::environment_variable(kCredentialsVariable)) {
    return std::filesystem::path(platform::path_from_utf8(*value));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> journal_file(const std::optional<std::string>& setting) {
  if (setting) return platform::path_from_utf8(*setting);
  auto exe = platform::executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path() / kJournalFileName;
}

}  // namespace kestrion::app
