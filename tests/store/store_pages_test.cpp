// Reading the login flag and the CSRF token out of store pages.
#include "store/store_pages.hpp"

#include <gtest/gtest.h>

namespace kestrion::store {
namespace {

// Runs three page readers over tables of small HTML snippets, with the snippet printed when a row
// fails so that it can be found. The login flag must match one exact spelling in the text, while
// the token and the alert depend on page structure: the same text in a comment, a template or the
// wrong element gives no result. When a page holds several candidates, the first one decides.
TEST(PageSaysLoggedIn, FirstFlagOnlyAndExactSpelling) {
  struct Case {
    const char* page;
    bool expected;
  } cases[] = {
      {"<script>ACC.user.isLoggedIn = true;</script>", true},
      {"ACC.user.isLoggedIn = false;", false},
      {"ACC.user.isLoggedIn = false; ... ACC.user.isLoggedIn = true;", false},
      {"ACC.user.isLoggedIn = true; ... ACC.user.isLoggedIn = false;", true},
      {"ACC.user.isLoggedIn=true;", false},
      {"ACC.user.isLoggedIn = true", false},
      {"ACC.user.isLoggedIn = TRUE;", false},
      {"ACCxuser.isLoggedIn = true;", false},  // the dots are literal
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_says_logged_in(c.page), c.expected) << c.page;
}

// An empty value and a missing one are different results: an empty value attribute gives an empty
// string, no value attribute gives nullopt. Tag and attribute names match in either case, but the
// name CSRFToken itself must match exactly. Entities are decoded, spaces are kept, and of two
// value attributes the first wins.
TEST(FindCsrfToken, FirstInputNamedExactlyCSRFToken) {
  struct Case {
    const char* page;
    std::optional<std::string> expected;
  } cases[] = {
      {R"(<form><input type="hidden" name="CSRFToken" value="tok-1"></form>)", "tok-1"},
      {R"(<input name="CSRFToken" value=" spaced "><input name="CSRFToken" value="second">)", " spaced "},
      {R"(<INPUT NAME="CSRFToken" VALUE="upper" value="dup">)", "upper"},
      {R"(<input name="CSRFToken" value="a&amp;b">)", "a&b"},
      {R"(<input name="CSRFToken" value="">)", ""},
      {R"(<input name="CSRFToken">)", std::nullopt},  // no value attribute
      {R"(<input name="csrftoken" value="x">)", std::nullopt},
      {R"(<div name="CSRFToken" value="x"></div>)", std::nullopt},
      {R"(<template><input name="CSRFToken" value="t"></template>)", std::nullopt},
      {R"(<!-- <input name="CSRFToken" value="c"> -->)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_csrf_token(c.page), c.expected) << c.page;
}

// Runs of white space become one space, also across nested tags, and the ends are trimmed. An
// alert holding only blanks counts as no alert.
TEST(FindLoginAlert, TheStoresTextOfARefusedLogin) {
  struct Case {
    const char* page;
    std::optional<std::string> expected;
  } cases[] = {
      {R"(<div class="global-alerts"><div class="alert alert-danger getAccAlert">Your username or password was incorrect.</div></div>)",
       "Your username or password was incorrect."},
      {"<div class=\"global-alerts\"><div class=\"alert\">\n  Your account\n\t<b>has been</b> locked. </div></div>",
       "Your account has been locked."},
      {R"(<div class="global-alerts"><div class="alert">A &amp; B</div><div class="alert">second</div></div>)", "A & B"},
      {R"(<div class="global-alerts"><div class="alert">   </div></div>)", std::nullopt},
      {R"(<div class="alert">not among the page's alerts</div>)", std::nullopt},
      {R"(<template><div class="global-alerts"><div class="alert">t</div></div></template>)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_login_alert(c.page), c.expected) << c.page;
}

}  // namespace
}  // namespace kestrion::store
