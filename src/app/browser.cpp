// open_in_browser: the opener chosen by the environment, the start through the platform layer.
#include "app/browser.hpp"

#include "app/errors.hpp"
#include "app/logging.hpp"
#include "platform/platform.hpp"

namespace kestrion::app {

void open_in_browser(const std::string& url) {
  std::optional<std::filesystem::path> opener;
  if (auto named = platform::environment_variable(kBrowserOpenerVariable); named && !named->empty())
    opener = platform::path_from_utf8(*named);
  auto log = logger(kLogFrontend);
  log->info("Opening {} in the browser", url);
  if (auto ec = platform::open_in_browser(url, opener)) log->warn("could not open the browser: {}", describe(ec));
}

}  // namespace kestrion::app
