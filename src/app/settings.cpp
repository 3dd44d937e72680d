// Placeholder loader (defaults only); the full loader replaces this file.
#include "app/settings.hpp"

namespace kestrion::app {

Result<Settings> load_config() { return Settings{}; }

}  // namespace kestrion::app
