// fetch_cart_html and scrape_cart_info: download the cart page as a browser would and read it.
#include "store/cart_scraper.hpp"

#include "platform/utf8.hpp"
#include "store/cart_page.hpp"
#include "store/content_decoding.hpp"
#include "store/cookies.hpp"
#include "store/session.hpp"
#include "store/store_site.hpp"

namespace kestrion::store {

using boost::asio::awaitable;

namespace {

// Downloads the cart page with the session's cookies, decodes it to UTF-8 text and passes that to
// parse_cart_page. fetch_cart_page does the network work for all three public coroutines and
// records whether a failure came from the transfer or from the content. fetch_cart_html and
// scrape_cart_info drop that distinction, while read_cart keeps it as store_unreachable.
struct CartPageText {
  app::Result<std::string> text;
  bool transfer_failed = false;
};

awaitable<CartPageText> fetch_cart_page(const Session& session) {
  // Everything needed is taken before the first wait.
  SessionCookies cookies = current_session_cookies(session);
  HttpRequest request;
  request.url = store_url(kCartPath);
  // The encodings offered here are the ones decode_content can decode; an answer in another
  // encoding would reach the UTF-8 check still encoded. Giving a Cookie header also makes the
  // libcurl client send exactly these cookies and leave out those of its shared jar.
  request.headers = {{"User-Agent", "Mozilla/5.0"},
                     {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                     {"Accept-Language", "en-US,en;q=0.5"},
                     {"Accept-Encoding", "gzip, deflate, br"},
                     {"Connection", "keep-alive"},
                     {"Upgrade-Insecure-Requests", "1"},
                     {"Cookie", session_cookie_header(cookies.jsessionid, cookies.routeid)}};
  auto result = co_await send(session.client, std::move(request));
  if (!result.response) co_return CartPageText{app::Error{result.error.description}, true};

  const HttpResponse& response = *result.response;
  // Decoding comes before the UTF-8 check because compressed bytes are not text. Without a
  // Content-Encoding header the body passes through unchanged.
  auto text = decode_content(response.body, response.header("Content-Encoding").value_or(""));
  if (!text) co_return CartPageText{text.error(), false};
  if (!platform::is_valid_utf8(*text)) co_return CartPageText{app::Error{"the cart page is not valid UTF-8"}, false};
  co_return CartPageText{std::move(*text), false};
}

}  // namespace

awaitable<app::Result<std::string>> fetch_cart_html(const Session& session) {
  auto page = co_await fetch_cart_page(session);
  co_return std::move(page.text);
}

awaitable<app::Result<CartInfo>> scrape_cart_info(const Session& session) {
  auto page = co_await fetch_cart_html(session);
  if (!page) co_return page.error();
  co_return parse_cart_page(*page);
}

awaitable<CartRead> read_cart(const Session& session) {
  auto page = co_await fetch_cart_page(session);
  if (!page.text) co_return CartRead{page.text.error(), page.transfer_failed};
  // Here the page has arrived, so a parse error is reported with store_unreachable false.
  co_return CartRead{parse_cart_page(*page.text), false};
}

}  // namespace kestrion::store
