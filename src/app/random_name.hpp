// Random letters and digits for the names of files and folders the station creates beside others
// (a temporary credentials file, a barcode sheet folder): unlikely to collide, never a secret.
#pragma once

#include <cstddef>
#include <string>

namespace kestrion::app {

// `length` characters from A-Z, a-z and 0-9.
std::string random_name_suffix(std::size_t length);

}  // namespace kestrion::app
