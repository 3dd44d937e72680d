// Reading the store's cart page into a CartInfo.
#pragma once

#include "app/errors.hpp"
#include "store/cart.hpp"
#include "store/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kestrion::store {

// The cart page as text: the request carries the session's cookies in its own Cookie header;
// a gzip or raw-deflate body is decoded as its Content-Encoding says and must be UTF-8.
boost::asio::awaitable<app::Result<std::string>> fetch_cart_html(const Session& session);

// Downloads and reads the cart page. The caller keeps `session` alive until this completes.
boost::asio::awaitable<app::Result<CartInfo>> scrape_cart_info(const Session& session);

}  // namespace kestrion::store
