// The credentials file: strict reading (load_credentials) and the create_credentials writer.
#pragma once

#include "app/errors.hpp"
#include "backend/models.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrion::app {

// Parses the file's text; the error describes why it is unreadable. (Pure, for tests.)
Result<backend::Credentials> parse_credentials(std::string_view text);

// The file's contents as written: {"password":"…","username":"…"} and a line break.
std::string format_credentials(const backend::Credentials& credentials);

// Reads the credentials; on any failure prints "{step}: {cause}" on the error stream and ends
// the process with status 1.
backend::Credentials load_credentials(const std::filesystem::path& path);

// Outcome of a create_credentials request: the reply text either way.
struct CreateCredentialsOutcome {
  bool ok = false;
  std::string reply;
};

// Handles the whole text of a "create_credentials,{username},{password}" request.
CreateCredentialsOutcome handle_create_credentials(std::string_view request);

}  // namespace kestrion::app
