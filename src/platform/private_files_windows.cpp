// Files only the current user may read, on Windows: the user's own folders' ACLs.
#include "platform/platform.hpp"

namespace kestrion::platform {

bool create_private_directory(const std::filesystem::path& path, std::error_code& ec) {
  // The user's temporary folder is the user's own; a directory made in it inherits that.
  return std::filesystem::create_directory(path, ec) && !ec;
}

bool make_owner_only(const std::filesystem::path&, std::error_code& ec) {
  ec.clear();
  return false;
}

}  // namespace kestrion::platform
