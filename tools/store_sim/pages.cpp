// The store's chrome and its simple pages.
#include "store_sim/pages.hpp"

#include "store_sim/html_text.hpp"

namespace kestrion::store_sim {

// The token_markup knob picks one of three forms. Omitted yields an empty string, so a caller that
// wraps the result in a div is left with an empty div. WithoutValue yields the input with no value
// attribute at all. Normal leaves the switch and uses the return below it.
std::string token_input(const PageContext& ctx) {
  switch (ctx.token_markup) {
    case TokenMarkup::Omitted: return {};
    case TokenMarkup::WithoutValue: return R"(<input type="hidden" name="CSRFToken">)";
    case TokenMarkup::Normal: break;
  }
  // The raw string ends at the parenthesis and quote, so the quote just before it still belongs to
  // the HTML and opens the value attribute. A token "ab" comes out as value="ab". The token is
  // escaped because it stands inside a quoted attribute.
  return R"(<input type="hidden" name="CSRFToken" value=")" + escape_html(ctx.csrf_token) + R"(">)";
}

// Builds the page in document order in one string. The title is escaped here, but page_class and
// main_html go in exactly as given, so a caller must escape every piece of outside text before it
// puts it into main_html.
std::string render_page(std::string_view title, std::string_view page_class, std::string_view main_html,
                        const PageContext& ctx) {
  const std::string site = escape_html(ctx.site_name);
  std::string out;
  // The 6000 bytes are an allowance for the chrome around the main content. It only saves
  // reallocations; a longer page still comes out whole because the string grows as needed.
  out.reserve(main_html.size() + 6000);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n";
  out += "  <meta charset=\"utf-8\">\n";
  out += "  <meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n";
  out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1, user-scalable=no\">\n";
  out += "  <title>";
  // Callers pass the title as plain text. Escaping it before the call as well would show entities
  // in the browser's title bar.
  out += escape_html(title);
  out += " | " + site + "</title>\n";
  out += "  <link rel=\"shortcut icon\" type=\"image/x-icon\" href=\"/_ui/responsive/theme-tarncrest/images/favicon.ico\">\n";
  out += "  <link rel=\"stylesheet\" type=\"text/css\" media=\"all\" href=\"/_ui/responsive/theme-tarncrest/css/style.css\">\n";
  out += "  <link rel=\"stylesheet\" type=\"text/css\" media=\"all\" href=\"/_ui/addons/smarteditaddon/responsive/common/css/smarteditaddon.css\">\n";
  out += "  <script src=\"/_ui/shared/js/analyticsmediator.js\"></script>\n";
  out += "</head>\n<body class=\"page-";
  // The class is written twice, here and in the smartedit uid below, so "login" gives both
  // page-login and smartedit-page-uid-login. The callers in this file pass fixed words, which need
  // no escaping.
  out += page_class;
  out += " pageType-ContentPage template-pages-layout-landingLayout2Page smartedit-page-uid-";
  out += page_class;
  out += " language-en\">\n";
  out += "<main data-currency-iso-code=\"USD\">\n";
  out += "  <a href=\"#skip-to-content\" class=\"skiptocontent\" data-role=\"none\">Skip to content</a>\n";
  out += "  <a href=\"#skiptonavigation\" class=\"skiptonavigation\" data-role=\"none\">Skip to navigation menu</a>\n";
  out += "  <header class=\"js-mainHeader\">\n";
  out += "    <nav class=\"navigation navigation--top hidden-xs hidden-sm\">\n";
  out += "      <div class=\"row\">\n";
  out += "        <div class=\"col-sm-12 col-md-4\"><div class=\"nav__left js-site-logo\">\n";
  out += "          <div class=\"banner__component simple-banner\"><a href=\"/\"><img title=\"" + site +
         "\" alt=\"" + site + "\" src=\"/medias/tarncrest-logo.svg\"></a></div>\n";
  out += "        </div></div>\n";
  out += "        <div class=\"col-sm-12 col-md-8\"><div class=\"nav__right\">\n";
  out += "          <ul class=\"nav__links nav__links--account\">\n";
  // The same flag picks the account links here and sets ACC.user.isLoggedIn in the script further
  // down, so the two signs of a login agree within one page. The user name is read only in this
  // branch.
  if (ctx.logged_in) {
    out += "            <li class=\"logged_in js-logged_in\">Welcome " + escape_html(ctx.user_name) + "</li>\n";
    out += "            <li><a href=\"/my-account\">My Account</a></li>\n";
    out += "            <li class=\"liOffcanvas\"><a href=\"/logout\">Sign Out</a></li>\n";
  } else {
    out += "            <li class=\"liOffcanvas\"><a href=\"/login\">Sign In / Register</a></li>\n";
  }
  out += "            <li><a href=\"/store-finder\">Find a Branch</a></li>\n";
  out += "          </ul>\n";
  out += "        </div></div>\n";
  out += "      </div>\n";
  out += "    </nav>\n";
  out += "    <div class=\"hidden-xs hidden-sm js-secondaryNavAccount collapse\" id=\"accNavComponentDesktopOne\"><ul class=\"nav__links\"></ul></div>\n";
  out += "    <nav class=\"navigation navigation--middle js-navigation--middle\">\n";
  out += "      <div class=\"container-fluid\"><div class=\"row\">\n";
  out += "        <div class=\"site-search\"><form name=\"search_form_SearchBox\" method=\"get\" action=\"/search/\">\n";
  // The data-options attribute is in single quotes because its JSON value is full of double
  // quotes.
  out += "          <div class=\"input-group\"><input type=\"text\" id=\"js-site-search-input\" class=\"form-control js-site-search-input\" name=\"text\" maxlength=\"100\" placeholder=\"Search by item #, keyword or manufacturer\" data-options='{\"autocompleteUrl\":\"/search/autocomplete/SearchBox\",\"minCharactersBeforeRequest\":\"3\",\"waitTimeBeforeRequest\":\"500\",\"displayProductImages\":true}'>\n";
  out += "          <span class=\"input-group-btn\"><button class=\"btn btn-link js_search_button\" type=\"submit\" disabled=\"true\"><span class=\"glyphicon glyphicon-search\"></span></button></span></div>\n";
  out += "        </form></div>\n";
  out += "        <div class=\"nav-cart\"><a href=\"/cart\" class=\"mini-cart-link js-mini-cart-link\" data-mini-cart-url=\"/cart/rollover/MiniCart\" data-mini-cart-refresh-url=\"/cart/miniCart/SUBTOTAL\" data-mini-cart-name=\"Cart\" data-mini-cart-empty-name=\"Empty Cart\" data-mini-cart-items-text=\"Items\">\n";
  out += "          <div class=\"mini-cart-icon\"><span class=\"glyphicon glyphicon-shopping-cart\"></span></div></a></div>\n";
  out += "      </div></div>\n";
  out += "    </nav>\n";
  // Target of the "Skip to navigation menu" link near the top of the page; the id must stay equal
  // to that link's fragment.
  out += "    <a id=\"skiptonavigation\"></a>\n";
  out += "    <nav class=\"navigation navigation--bottom js_navigation--bottom js-enquire-offcanvas-navigation\" role=\"navigation\">\n";
  out += "      <ul class=\"sticky-nav-top hidden-lg hidden-md js-sticky-user-group hidden-md hidden-lg\"></ul>\n";
  out += "      <div class=\"navigation__overflow\"><ul class=\"nav__links nav__links--products js-offcanvas-links\">\n";
  // These labels are already HTML, with the ampersand written as an entity, and are therefore
  // appended without escape_html, which would escape that ampersand a second time. A new label has
  // to be written the same way.
  for (const char* section : {"Exam Gloves", "Wound Care", "Needles &amp; Syringes", "Infection Prevention",
                              "Diagnostics", "Incontinence", "Sharps Disposal"}) {
    out += "        <li class=\"auto nav__links--primary\"><span class=\"yCmsComponent nav__link js_nav__link\"><a href=\"/c/";
    // The number in the link is just the byte length of the label's HTML: 11 for "Exam Gloves",
    // and 22 for the needles label because its entity counts as five bytes. It is a filler and
    // does not identify a section.
    out += std::to_string(std::string_view(section).size());
    out += "\" title=\"";
    out += section;
    out += "\">";
    out += section;
    out += "</a></span></li>\n";
  }
  out += "      </ul></div>\n";
  out += "    </nav>\n";
  out += "  </header>\n";
  out += "  <a id=\"skip-to-content\"></a>\n";
  out += "  <div class=\"main__inner-wrapper\">\n";
  // The page functions in this file end their markup without a newline, which is why the closing
  // tag below starts with one.
  out += main_html;
  out += "\n  </div>\n";
  out += "  <footer>\n";
  out += "    <div class=\"footer__top\"><div class=\"container\"><div class=\"footer__left col-xs-12 col-sm-12 col-md-9\"><div class=\"row\">\n";
  for (const char* column : {"Customer Service", "Ordering", "About " /* site name follows */}) {
    out += "      <div class=\"footer__nav--container col-xs-12 col-sm-3\"><div class=\"title\">";
    out += column;
    // The comparison includes the trailing space, which also separates the word from the site
    // name: the default context gives "About Tarncrest Medical Supply". If the label in the list
    // changes, this text must change with it, or the name is no longer added.
    if (std::string_view(column) == "About ") out += site;
    out += "</div><ul class=\"footer__nav--links\">";
    out += "<li class=\"yCmsComponent footer__link\"><a href=\"/faq\">FAQ</a></li>";
    out += "<li class=\"yCmsComponent footer__link\"><a href=\"/contact\">Contact Us</a></li>";
    out += "<li class=\"yCmsComponent footer__link\"><a href=\"/returns\">Returns</a></li></ul></div>\n";
  }
  out += "    </div></div></div></div>\n";
  out += "    <div class=\"footer__bottom\"><div class=\"footer__copyright\"><div class=\"container\">&copy; 2026 " + site +
         ". All rights reserved.</div></div></div>\n";
  out += "  </footer>\n";
  out += "</main>\n";
  out += "<form name=\"accessiblityForm\">\n";
  out += "  <input type=\"hidden\" id=\"accesibility_refreshScreenReaderBufferField\" name=\"accesibility_refreshScreenReaderBufferField\" value=\"\">\n";
  out += "</form>\n";
  out += "<div id=\"ariaStatusMsg\" class=\"skip\" role=\"status\" aria-relevant=\"text\" aria-live=\"polite\"></div>\n";
  out += "<script>\n";
  out += "  /*<![CDATA[*/\n";
  // ACC has to be set up before the script tags below. Plain script tags run in document order, so
  // those files find the paths and the login flag already in place, and jQuery is loaded ahead of
  // the acc files.
  out += "  var ACC = { config: {} };\n";
  out += "  ACC.config.contextPath = \"\";\n";
  out += "  ACC.config.encodedContextPath = \"\";\n";
  out += "  ACC.config.commonResourcePath = \"/_ui/responsive/common\";\n";
  out += "  ACC.config.themeResourcePath = \"/_ui/responsive/theme-tarncrest\";\n";
  out += "  ACC.config.siteResourcePath = \"/_ui/responsive/site-tarncrest\";\n";
  out += "  ACC.config.rootPath = \"/_ui/responsive\";\n";
  out += "  ACC.config.language = \"en\";\n";
  out += "  ACC.autocompleteUrl = \"/search/autocompleteSecure\";\n";
  out += "  ACC.config.loginUrl = \"/login\";\n";
  out += "  ACC.config.authenticationStatusUrl = \"/authentication/status\";\n";
  out += "  ACC.user = {};\n";
  // Both states are written out as fixed text, so a client can search the page for either line. No
  // visitor data enters the script block.
  out += ctx.logged_in ? "  ACC.user.isLoggedIn = true;\n" : "  ACC.user.isLoggedIn = false;\n";
  out += "  /*]]>*/\n";
  out += "</script>\n";
  out += "<script src=\"/_ui/responsive/common/js/jquery-3.5.1.min.js\"></script>\n";
  out += "<script src=\"/_ui/responsive/common/js/acc.minicart.js\"></script>\n";
  out += "<script src=\"/_ui/responsive/common/js/acc.cart.js\"></script>\n";
  out += "<script src=\"/_ui/responsive/common/js/acc.product.js\"></script>\n";
  out += "<script src=\"/_ui/responsive/common/js/_autoload.js\"></script>\n";
  out += "</body>\n</html>\n";
  return out;
}

// The alert counts only when failed is true; otherwise it is ignored. The form posts to the path
// that handle_store passes to Store::login, and the names j_username, j_password and CSRFToken
// must match the fields read there.
std::string render_login_page(const PageContext& ctx, bool failed, std::string_view alert) {
  std::string main;
  main += "    <div class=\"login-section\"><div class=\"row\"><div class=\"col-md-6\">\n";
  main += "      <div class=\"login-page__headline\">Returning Customer</div>\n";
  if (failed) {
    // An empty alert falls back to the usual wrong-password text. The chosen text is escaped, so
    // markup in the login_alert knob is displayed as characters and not interpreted.
    main += "      <div class=\"global-alerts\"><div class=\"alert alert-danger alert-dismissable getAccAlert\">" +
            escape_html(alert.empty() ? std::string_view("Your username or password was incorrect.") : alert) +
            "</div></div>\n";
  }
  main += "      <p>Already have an account? Sign in to retrieve your account settings.</p>\n";
  main += "      <form id=\"loginForm\" action=\"/j_spring_security_check\" method=\"post\">\n";
  main += "        <div class=\"form-group\"><label class=\"control-label\" for=\"j_username\">Email Address</label>"
          "<input id=\"j_username\" name=\"j_username\" class=\"form-control\" type=\"text\" value=\"\"></div>\n";
  main += "        <div class=\"form-group\"><label class=\"control-label\" for=\"j_password\">Password</label>"
          "<input id=\"j_password\" name=\"j_password\" class=\"form-control\" type=\"password\" value=\"\" autocomplete=\"off\"></div>\n";
  main += "        <div class=\"forgotten-password\"><a href=\"/login/pw/request\" class=\"js-password-forgotten\">Forgot your password?</a></div>\n";
  main += "        <button type=\"submit\" class=\"btn btn-primary btn-block\">Log In</button>\n";
  // The token must sit inside the form element to be posted with it. When the markup mode leaves
  // it out, a browser's login carries no token and Store::login answers 403 before it looks at the
  // password.
  main += "        <div>" + token_input(ctx) + "</div>\n";
  main += "      </form>\n";
  main += "    </div></div></div>";
  return render_page("Login", "login", main, ctx);
}

// Lists the products in the catalogue's own order; an empty catalogue gives an empty list. Each
// link is /p/ plus the product code, and handle_store cuts that prefix off again to find the
// product.
std::string render_home_page(const PageContext& ctx, const Catalogue& catalogue) {
  std::string main = "    <div class=\"row\"><div class=\"col-xs-12\"><h1>Featured products</h1><ul class=\"product__listing product__grid\">\n";
  for (const auto& p : catalogue.products()) {
    main += "      <li class=\"product-item\"><a class=\"name\" href=\"/p/" + escape_html(p.code) + "\">" +
            escape_html(p.name) + "</a><div class=\"manufacturer\">" + escape_html(p.manufacturer) + "</div></li>\n";
  }
  main += "    </ul></div></div>";
  return render_page("Home", "homepage", main, ctx);
}

// A null product is a valid argument and gives the 404 page, the one case that uses path. Only the
// HTML is made here, so the caller must set the matching HTTP status itself, as handle_store does.
std::string render_product_page(const PageContext& ctx, const Product* product, std::string_view path) {
  if (!product) {
    return render_error_page(ctx, 404, "The product at " + std::string(path) + " could not be found.");
  }
  // Escaped once for the three places that use it: the heading, the image address and the hidden
  // form field. The browser undoes the escaping, so the form posts the original code.
  const std::string code = escape_html(product->code);
  std::string main;
  main += "    <div class=\"product-details page-title\"><div class=\"name\">" + escape_html(product->name) +
          "<span class=\"sku\">Item #</span><span class=\"code\">" + code + "</span></div>\n";
  main += "      <div class=\"manufacturer-name\">" + escape_html(product->manufacturer) + "</div></div>\n";
  main += "    <div class=\"product-main-info\"><div class=\"row\">\n";
  main += "      <div class=\"col-sm-6\"><div class=\"image-gallery js-gallery\"><img class=\"lazyOwl\" src=\"/medias/" +
          code + "-515Wx515H.jpg\" alt=\"" + escape_html(product->name) + "\"></div></div>\n";
  main += "      <div class=\"col-sm-6\"><div class=\"product-details\"><table class=\"product-units\">\n";
  // One row per unit, in the same order as the options of the select below. Browsers preselect the
  // first option, so the first unit in the catalogue is what an untouched form orders.
  for (const auto& u : product->units) {
    main += "        <tr class=\"product-unit\"><td class=\"unit\">" + escape_html(u.unit) + "</td><td>" +
            escape_html(u.description) + "</td><td class=\"price\">" + format_money(u.cents) + "</td></tr>\n";
  }
  main += "      </table>\n";
  main += "      <form id=\"addToCartForm\" class=\"add_to_cart_form\" action=\"/cart/addIndividualList\" method=\"post\">\n";
  // Store::add_to_cart looks up the productList[0] names literally, index included. Renaming a
  // field here without changing it there makes the store answer 400.
  main += "        <input type=\"hidden\" name=\"productList[0].productCode\" value=\"" + code + "\">\n";
  main += "        <select name=\"productList[0].unit\" class=\"form-control js-unit-select\">";
  for (const auto& u : product->units) main += "<option value=\"" + escape_html(u.unit) + "\">" + escape_html(u.unit) + "</option>";
  main += "</select>\n";
  // The maxlength limits only what a visitor can type, up to 999. A client that posts directly is
  // bound by parse_quantity, which takes values up to 32 bits.
  main += "        <input type=\"text\" maxlength=\"3\" size=\"1\" id=\"qty\" name=\"productList[0].qty\" class=\"qty js-qty-selector-input\" value=\"1\">\n";
  main += "        <button id=\"addToCartButton\" type=\"submit\" class=\"btn btn-primary btn-block js-add-to-cart js-enable-btn btn-icon glyphicon-shopping-cart\">Add to cart</button>\n";
  main += "        <div>" + token_input(ctx) + "</div>\n";
  main += "      </form></div></div>\n";
  main += "    </div></div>";
  // The raw name is passed on purpose, since render_page escapes its title.
  return render_page(product->name, "productDetails", main, ctx);
}

// Serves visitors with and without a login, and handle_store sends it with status 200 in both
// cases. A client has to tell them apart by the content or by the login flag in the script, not by
// the status.
std::string render_account_page(const PageContext& ctx) {
  std::string main = "    <div class=\"account-section\"><div class=\"account-section-header\">My Account</div>\n";
  if (ctx.logged_in) {
    main += "      <div class=\"account-section-content\">Signed in as " + escape_html(ctx.user_name) + ".</div>\n";
  } else {
    main += "      <div class=\"account-section-content\">Please <a href=\"/login\">sign in</a> to see your account.</div>\n";
  }
  main += "    </div>";
  return render_page("My Account", "account", main, ctx);
}

// The status given here is only displayed and used to choose the title: 404 gives "Page not
// found", while 403 or 405 gives "Error". The body class stays notFound for each of them. The HTTP
// status is set separately, so callers pass the same number twice.
std::string render_error_page(const PageContext& ctx, unsigned status, std::string_view message) {
  // The message is escaped here, which lets callers put request text into it unescaped, such as
  // the method name in the 405 message or the path of a missing product.
  std::string main = "    <div class=\"error-page\"><h1>" + std::to_string(status) + "</h1><p>" + escape_html(message) +
                     "</p><a href=\"/\" class=\"btn btn-default\">Return to the home page</a></div>";
  return render_page(status == 404 ? "Page not found" : "Error", "notFound", main, ctx);
}

}  // namespace kestrion::store_sim
