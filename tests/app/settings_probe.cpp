// Prints the listening address the settings loader finds, so that a test can start it from any
// directory and beside any settings file.
#include "app/settings.hpp"

#include <iostream>

int main() {
  auto settings = kestrion::app::load_config();
  std::cout << "http_domain="
            << (settings.ok() ? settings->server.http_domain : "error: " + settings.error().message) << std::endl;
  return settings.ok() ? 0 : 1;
}
