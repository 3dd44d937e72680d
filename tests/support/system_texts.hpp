// Paths and system errors as the station shows them, where Windows and POSIX differ.
#pragma once

#include "app/console.hpp"
#include "app/errors.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace kestrion::test {

// An existing file's canonical path as replies give it: on Windows in the extended-length form
// ("\\?\C:\...").
inline std::string canonical_text(const std::filesystem::path& path) {
  const std::string canonical = std::filesystem::canonical(path).string();
#ifdef _WIN32
  return "\\\\?\\" + canonical;
#else
  return canonical;
#endif
}

// A path in the console's quoted form (backslashes escaped).
inline std::string quoted_path(const std::filesystem::path& path) { return app::quoted(path.string()); }

// A system error as the station describes it: the Windows error code there, the POSIX one
// elsewhere.
inline std::string system_cause([[maybe_unused]] int windows_error, [[maybe_unused]] std::errc posix_error) {
#ifdef _WIN32
  return app::describe(std::error_code(windows_error, std::system_category()));
#else
  return app::describe(std::make_error_code(posix_error));
#endif
}

// The cause when a file is missing, and when a directory is opened as a file (Windows refuses
// access to it; POSIX says what it is).
inline std::string missing_file_cause() {
  return system_cause(2 /* ERROR_FILE_NOT_FOUND */, std::errc::no_such_file_or_directory);
}
inline std::string directory_as_file_cause() {
  return system_cause(5 /* ERROR_ACCESS_DENIED */, std::errc::is_a_directory);
}

}  // namespace kestrion::test
