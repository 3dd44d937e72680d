// The cart's compact JSON form: members in a fixed order, floats in their shortest form.
#include "store/cart_json.hpp"

#include "store/numbers.hpp"

#include <boost/json/serialize.hpp>

namespace kestrion::store {
namespace {

// Quotation mark, backslash and control characters escaped, everything else as it is.
void append_string(std::string& out, std::string_view text) { out += boost::json::serialize(text); }

}  // namespace

std::string cart_to_json(const CartInfo& cart) {
  std::string out;
  out.reserve(64 + cart.items.size() * 192);
  out += "{\"total_items\":";
  out += std::to_string(cart.total_items);
  out += ",\"total_price\":";
  out += format_f32(cart.total_price);
  out += ",\"items\":[";
  bool first = true;
  for (const auto& item : cart.items) {
    if (!first) out += ',';
    first = false;
    out += "{\"product_code\":";
    append_string(out, item.product_code);
    out += ",\"name\":";
    append_string(out, item.name);
    out += ",\"manufacturer\":";
    append_string(out, item.manufacturer);
    out += ",\"unit\":";
    append_string(out, item.unit);
    out += ",\"quantity\":";
    out += std::to_string(item.quantity);
    out += ",\"unit_price\":";
    out += format_f32(item.unit_price);
    out += ",\"total_price\":";
    out += format_f32(item.total_price);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace kestrion::store
