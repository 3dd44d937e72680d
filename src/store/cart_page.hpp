// Reading the store's cart page text into a CartInfo (no I/O).
#pragma once

#include "app/errors.hpp"
#include "store/cart.hpp"

#include <string_view>

namespace kestrion::store {

// Parses the page and reads the header totals and every cart line; the first missing element
// or unreadable total fails the whole read. Prints "Product code: {code}" for each line read.
app::Result<CartInfo> parse_cart_page(std::string_view page_text);

}  // namespace kestrion::store
