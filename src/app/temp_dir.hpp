// TEMP_DIR: the directory of the most recent barcode sheet, shared by the generator and the front end.
#pragma once

#include <optional>
#include <string>

namespace kestrion::app {

// Absent until the first sheet; each call holds the mutex for the single read or write only.
std::optional<std::string> temp_dir();
void set_temp_dir(std::string path);

}  // namespace kestrion::app
