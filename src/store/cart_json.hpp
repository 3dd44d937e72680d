// The cart's compact JSON form.
#pragma once

#include "store/cart.hpp"

#include <string>

namespace kestrion::store {

// Cannot fail: every number has a text form and every string is escaped.
std::string cart_to_json(const CartInfo& cart);

}  // namespace kestrion::store
