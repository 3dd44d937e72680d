// The cart's compact JSON form.
#pragma once

#include "app/errors.hpp"
#include "store/cart.hpp"

#include <string>

namespace kestrion::store {

app::Result<std::string> cart_to_json(const CartInfo& cart);

}  // namespace kestrion::store
