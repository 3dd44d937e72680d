// The cart page: pure rendering of a cart into the store's markup, with the classes the station reads.
//
// To build an N-line page (for a benchmark or a parser test) without a server:
//   using namespace kestrion::store_sim;
//   PageContext ctx{.logged_in = true, .user_name = "demo", .csrf_token = "token"};
//   std::string page = render_cart_page(make_sample_cart(500), Catalogue::builtin(), ctx);
// A 500-line page is about 1.5 MB. Link the `store_sim_pages` library and include
// "store_sim/cart_page.hpp" (the library puts tools/ on the include path).
#pragma once

#include "store_sim/catalogue.hpp"
#include "store_sim/pages.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrion::store_sim {

// One line of an account's cart, as the add-to-cart endpoint stored it.
struct CartLine {
  std::string code;
  std::string unit;
  std::uint64_t qty = 0;
  std::string added_date;  // the addedDate of the latest addition, as the client sent it
};

// A cart line as priced from the catalogue; unknown codes or units are shown with a zero price.
struct PricedLine {
  const CartLine* line = nullptr;
  std::string name;
  std::string manufacturer;
  std::int64_t unit_cents = 0;
  std::int64_t total_cents = 0;
};

struct CartTotals {
  std::uint64_t item_count = 0;  // sum of the quantities, as the cart header shows it
  std::int64_t cents = 0;
};

PricedLine price_line(const CartLine& line, const Catalogue& catalogue);
CartTotals cart_totals(const std::vector<CartLine>& lines, const Catalogue& catalogue);

// The whole cart page, chrome included. An empty cart still carries the header totals
// ("0 items", "$0.00") with a notice that the cart is empty.
std::string render_cart_page(const std::vector<CartLine>& lines, const Catalogue& catalogue, const PageContext& ctx);

// A cart of `count` lines cycling through the catalogue's products and units, with varied quantities.
std::vector<CartLine> make_sample_cart(std::size_t count, const Catalogue& catalogue = Catalogue::builtin());

}  // namespace kestrion::store_sim
