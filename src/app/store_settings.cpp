// The process-wide store settings, fixed once at start-up.
#include "app/settings.hpp"

namespace kestrion::app {
namespace {
StoreConfig& storage() {
  static StoreConfig config;
  return config;
}
}  // namespace

const StoreConfig& store_settings() { return storage(); }
void init_store_settings(StoreConfig config) { storage() = std::move(config); }

}  // namespace kestrion::app
