// The cart: a CartLine to add to it, and the CartItem lines and CartInfo totals read from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrion::store {

// One line to put into the cart: product code and unit as the scanner sent them.
struct CartLine {
  std::string product_code;
  std::string unit;
  std::uint32_t quantity = 0;
};

struct CartItem {
  std::string product_code;
  std::string name;
  std::string manufacturer;
  std::string unit;
  std::uint32_t quantity = 0;
  float unit_price = 0;
  float total_price = 0;
};

struct CartInfo {
  std::vector<CartItem> items;
  std::uint32_t total_items = 0;
  float total_price = 0;
};

}  // namespace kestrion::store
