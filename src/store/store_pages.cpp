// What the station reads out of the store's ordinary pages: the login flag, the CSRF token and
// the alert of a refused login.
#include "store/store_pages.hpp"

#include "store/html.hpp"

#include <boost/regex.hpp>

namespace kestrion::store {

// The pattern fixes the spacing around the equals sign and the closing semicolon, so a script that
// writes the flag in another layout counts as logged out.
bool page_says_logged_in(std::string_view page_text) {
  static const boost::regex flag(R"(ACC\.user\.isLoggedIn = (true|false);)");
  boost::match_results<std::string_view::const_iterator> match;
  if (!boost::regex_search(page_text.begin(), page_text.end(), match, flag)) return false;
  return match[1] == "true";
}

std::optional<std::string> find_csrf_token(std::string_view page_text) {
  auto document = html::Document::parse(page_text);
  auto input = document.select_first("input[name='CSRFToken']");
  if (!input) return std::nullopt;
  // A token with an empty value is still returned as a present, empty string, so callers can tell
  // it apart from a missing input.
  return input->attribute("value");
}

std::optional<std::string> find_login_alert(std::string_view page_text) {
  auto document = html::Document::parse(page_text);
  auto alert = document.select_first(".global-alerts .alert");
  if (!alert) return std::nullopt;
  std::string collapsed;
  for (char c : alert->text()) {
    // These five are ASCII blanks; a no-break space arrives as other bytes and stays in the alert.
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (blank) {
      // Skipping a blank at the start or after a space turns "\n  Account \t locked" into "Account
      // locked".
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed += c;
    }
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  // An alert element that holds nothing but blanks counts as no alert.
  if (collapsed.empty()) return std::nullopt;
  return collapsed;
}

}  // namespace kestrion::store
