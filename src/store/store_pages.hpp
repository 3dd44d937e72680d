// What the station reads out of the store's ordinary pages: the login flag, the CSRF token and
// the alert of a refused login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrion::store {

// True when the first "ACC.user.isLoggedIn = true|false;" in `page_text` says true; false when
// it says false or when there is none.
bool page_says_logged_in(std::string_view page_text);

// The value attribute of the first input named CSRFToken, unchanged; nothing when there is no
// such input or it has no value attribute.
std::optional<std::string> find_csrf_token(std::string_view page_text);

// The text of the store's alert on a login page that refused the account ("Your username or
// password was incorrect.", a locked account...), blanks collapsed; nothing when there is none.
std::optional<std::string> find_login_alert(std::string_view page_text);

}  // namespace kestrion::store
