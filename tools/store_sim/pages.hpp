// The store's HTML pages apart from the cart: the shared chrome, login, product, account and error pages.
#pragma once

#include "store_sim/catalogue.hpp"

#include <string>
#include <string_view>

namespace kestrion::store_sim {

// How the anti-forgery token input appears on a page.
enum class TokenMarkup { Normal, Omitted, WithoutValue };

// What every page needs to know about the visitor.
struct PageContext {
  bool logged_in = false;
  std::string user_name;      // shown in the header when logged in
  std::string csrf_token;     // the session's token, written into the page's forms
  TokenMarkup token_markup = TokenMarkup::Normal;
  std::string site_name = "Tarncrest Medical Supply";
};

// The hidden CSRFToken input as the page's forms carry it (empty when omitted).
std::string token_input(const PageContext& ctx);

// Wraps `main_html` in the store's chrome: head, header with account links, navigation, footer
// and the scripts, including the login flag "ACC.user.isLoggedIn = true;" (or false).
std::string render_page(std::string_view title, std::string_view page_class, std::string_view main_html,
                        const PageContext& ctx);

// The login page; `failed` shows the message of a refused login.
// `alert`: the text shown after a refused login ("" = the usual wrong-password text).
std::string render_login_page(const PageContext& ctx, bool failed, std::string_view alert = "");

// The home page, the landing page after a login.
std::string render_home_page(const PageContext& ctx, const Catalogue& catalogue);

// A product page with its add-to-cart form; an unknown product gives a "not found" variant.
std::string render_product_page(const PageContext& ctx, const Product* product, std::string_view path);

// A plain account page (the store's authenticated landing page).
std::string render_account_page(const PageContext& ctx);

// Error pages (404, 403, ...), with the chrome and the flag like every page.
std::string render_error_page(const PageContext& ctx, unsigned status, std::string_view message);

}  // namespace kestrion::store_sim
