// The credentials file: strict reading (load_credentials) and atomic owner-only writing.
#pragma once

#include "app/errors.hpp"
#include "app/credentials.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace kestrion::app {

// Parses the file's text; the error describes why it is unreadable. (Pure, for tests.)
Result<Credentials> parse_credentials(std::string_view text);

// The file's contents as written: {"password":"…","username":"…"} and a line break.
std::string format_credentials(const Credentials& credentials);

// Reads the credentials; on any failure prints "{step}: {cause}" on the error stream and ends
// the process with status 1.
Credentials load_credentials(const std::filesystem::path& path);

// The step of write_credentials_file that failed, and the system's reason.
enum class CredentialsWriteStep { find_executable, create, write, resolve_path };
struct CredentialsWriteFailure {
  CredentialsWriteStep step;
  std::string cause;
};

// Writes the file where get_credentials_file() says, else beside the executable, replacing any
// earlier one. Gives the file's canonical path in display form.
std::variant<std::string, CredentialsWriteFailure> write_credentials_file(const Credentials& credentials);

}  // namespace kestrion::app
