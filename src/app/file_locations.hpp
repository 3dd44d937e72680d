// Where the credentials file is: beside the executable, else the path in CREDENTIALS_FILE.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrion::app {

inline constexpr const char* kCredentialsFileName = "credentials.json";
inline constexpr const char* kCredentialsVariable = "CREDENTIALS_FILE";

// Never fails: every problem yields nothing.
std::optional<std::filesystem::path> get_credentials_file();

}  // namespace kestrion::app
