// Tightening the station's own files at start.
#include "app/private_files.hpp"

#include "app/console.hpp"
#include "app/errors.hpp"
#include "platform/platform.hpp"

namespace kestrion::app {
namespace {

// A missing file or anything but a regular file is passed over silently. A false result without an
// error prints nothing either.
void make_private(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  if (platform::make_owner_only(path, ec)) {
    print_out("Made " + app::quoted(platform::path_display(path)) + " readable by its owner only; it was open to other users");
  } else if (ec) {
    print_err("Cannot make " + app::quoted(platform::path_display(path)) + " readable by its owner only: " + describe(ec));
  }
}

}  // namespace

void make_station_files_private(const std::optional<std::filesystem::path>& journal,
                                const std::optional<std::filesystem::path>& credentials) {
  if (journal) {
    make_private(*journal);
    for (const char* suffix : {"-wal", "-shm"}) {
      auto companion = *journal;
      // += extends the file name itself, where /= would add a path component: "journal.db" becomes
      // "journal.db-wal". Companions that do not exist are skipped by make_private.
      companion += suffix;
      make_private(companion);
    }
  }
  if (credentials) make_private(*credentials);
}

}  // namespace kestrion::app
