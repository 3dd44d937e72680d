// Paths and system errors as the station shows them, where Windows and POSIX differ.
#pragma once

#include "app/console.hpp"
#include "app/errors.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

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

// The system's cause when a file is missing, and when a directory is opened as a file (Windows
// refuses access to it; POSIX says what it is).
inline std::string missing_file_cause() {
#ifdef _WIN32
  return app::describe(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
#else
  return app::describe(std::make_error_code(std::errc::no_such_file_or_directory));
#endif
}
inline std::string directory_as_file_cause() {
#ifdef _WIN32
  return app::describe(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
#else
  return app::describe(std::make_error_code(std::errc::is_a_directory));
#endif
}

}  // namespace kestrion::test
