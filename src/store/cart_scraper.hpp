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

// A cart read, and whether its failure was the store not answering at all (the transfer failed)
// rather than a page the station could not read.
struct CartRead {
  app::Result<CartInfo> cart;
  bool store_unreachable = false;
};
boost::asio::awaitable<CartRead> read_cart(const Session& session);

}  // namespace kestrion::store
