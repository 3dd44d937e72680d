// The station's files that hold the buyer's data (the journal and its -wal and -shm files, the
// credentials file): found open to other users of the computer at start, they are closed to them.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace kestrion::app {

// Makes each existing file owner-only (platform::make_owner_only), with one console line for
// each file that was open to others. `journal`'s -wal and -shm files are included.
void make_station_files_private(const std::optional<std::filesystem::path>& journal,
                                const std::optional<std::filesystem::path>& credentials);

}  // namespace kestrion::app
