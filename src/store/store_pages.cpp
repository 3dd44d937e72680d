// What the station reads out of the store's ordinary pages: the login flag and the CSRF token.
#include "store/store_pages.hpp"

#include "store/html.hpp"

#include <boost/regex.hpp>

namespace kestrion::store {

bool page_says_logged_in(std::string_view page_text) {
  static const boost::regex flag(R"(ACC\.user\.isLoggedIn = (true|false);)");
  boost::match_results<std::string_view::const_iterator> match;
  if (!boost::regex_search(page_text.begin(), page_text.end(), match, flag)) return false;
  return match[1] == "true";
}

std::optional<std::string> find_csrf_token(std::string_view page_text) {
  auto document = html::Document::parse(page_text);
  // modest compares attribute values without regard to letter case; browsers compare the
  // name attribute exactly, so the candidates are checked again here.
  for (const auto& input : document.select_all("input[name='CSRFToken']")) {
    if (input.attribute("name") == "CSRFToken") return input.attribute("value");
  }
  return std::nullopt;
}

}  // namespace kestrion::store
