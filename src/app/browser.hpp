// Showing the station's page in the user's browser.
#pragma once

#include <string>

namespace kestrion::app {

// The environment variable naming a program to start instead of the system's browser opener,
// with the page's address as its one argument: for tests, which must never open a real browser.
inline constexpr const char* kBrowserOpenerVariable = "KESTRION_BROWSER_OPENER";

// Starts the default browser (or the opener above) on `url`, a page address that the station
// made itself, and returns once it has started. A failure is logged: the station serves on
// without it.
void open_in_browser(const std::string& url);

}  // namespace kestrion::app
