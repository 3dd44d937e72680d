// Where the station's files are: the credentials file beside the executable, else the path in
// CREDENTIALS_FILE; the scan journal's database.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrion::app {

inline constexpr const char* kCredentialsFileName = "credentials.json";
inline constexpr const char* kCredentialsVariable = "CREDENTIALS_FILE";

// Never fails: every problem yields nothing.
std::optional<std::filesystem::path> get_credentials_file();

inline constexpr const char* kJournalFileName = "kestrion.db";

// The scan journal's database: the journal.path setting when given, else kestrion.db beside the
// executable (where the credentials file lives); nothing when the executable's place is unknown.
std::optional<std::filesystem::path> journal_file(const std::optional<std::string>& setting);

}  // namespace kestrion::app
