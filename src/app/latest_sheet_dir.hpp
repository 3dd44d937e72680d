// The directory of the most recent barcode sheet (TEMP_DIR), shared by the sheet writer and the
// front end, which serves the sheet's files from it.
#pragma once

#include <optional>
#include <string>

namespace kestrion::app {

// Absent until the first sheet; each call holds the mutex for the single read or write only.
std::optional<std::string> latest_sheet_dir();
void set_latest_sheet_dir(std::string path);

}  // namespace kestrion::app
