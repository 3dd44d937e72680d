// Files only the current user may read, on POSIX: permission bits.
#include "platform/platform.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kestrion::platform {

bool create_private_directory(const std::filesystem::path& path, std::error_code& ec) {
  // Made with the owner's bits only, so there is no moment at which others could enter it.
  if (::mkdir(path.c_str(), S_IRWXU) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  ec.clear();
  return true;
}

bool make_owner_only(const std::filesystem::path& path, std::error_code& ec) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  ec.clear();
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return false;
  const mode_t owner = S_ISDIR(st.st_mode) ? S_IRWXU : (st.st_mode & (S_IRUSR | S_IWUSR));
  if (::chmod(path.c_str(), owner) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  return true;
}

}  // namespace kestrion::platform
