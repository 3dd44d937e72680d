// Reading the store's cart page into a CartInfo.
#pragma once

#include "app/errors.hpp"
#include "backend/models.hpp"

#include <boost/asio/awaitable.hpp>

namespace kestrion::store {

// Downloads and reads the cart page. The caller keeps `session` alive until this completes.
boost::asio::awaitable<app::Result<backend::CartInfo>> scrape_cart_info(const backend::Session& session);

}  // namespace kestrion::store
