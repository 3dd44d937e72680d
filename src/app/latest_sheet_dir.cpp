// The directory of the most recent barcode sheet, behind one mutex.
#include "app/latest_sheet_dir.hpp"

#include <mutex>

namespace kestrion::app {
namespace {
std::mutex g_mutex;
std::optional<std::string> g_latest;
}  // namespace

std::optional<std::string> latest_sheet_dir() {
  std::lock_guard lock(g_mutex);
  return g_latest;
}

void set_latest_sheet_dir(std::string path) {
  std::lock_guard lock(g_mutex);
  g_latest = std::move(path);
}

}  // namespace kestrion::app
