/*
 * Keeps one process-wide path behind a mutex; readers get their own copy, which a later set leaves
 * unchanged.
 */
#include "app/temp_dir.hpp"

#include <mutex>

namespace kestrion::app {
namespace {
std::mutex g_mutex;
std::optional<std::string> g_temp_dir;
}  // namespace

std::optional<std::string> temp_dir() {
  std::lock_guard lock(g_mutex);
  return g_temp_dir;
}

void set_temp_dir(std::string path) {
  std::lock_guard lock(g_mutex);
  g_temp_dir = std::move(path);
}

}  // namespace kestrion::app
