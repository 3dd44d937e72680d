// The cart lines of cart reads, and the additions a stop left to settle.
#include "journal/cart_memory.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace kestrion::journal {

// Stores a cart read's lines as JSON text and rebuilds from the journal what the cart check needs
// after a restart. read_cart_memory finds the newest cart row that kept its lines, parses them,
// and uses that row's id as the lower bound for the additions it collects next. An empty cart is
// written as "[]", which still counts as a cart read with lines.
std::string cart_lines_text(const std::vector<CartCount>& lines) {
  boost::json::array out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(boost::json::array{line.product_code, line.unit, line.quantity});
  return boost::json::serialize(out);
}

std::optional<std::vector<CartCount>> parse_cart_lines(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(text, ec);
  if (ec || !value.is_array()) return std::nullopt;
  std::vector<CartCount> lines;
  for (const auto& item : value.get_array()) {
    const auto* fields = item.if_array();
    // One malformed item rejects the whole text, so a partly read cart is not taken for a complete
    // one. A quantity such as 2.0 parses as a double and is refused too.
    if (!fields || fields->size() != 3 || !(*fields)[0].is_string() || !(*fields)[1].is_string() ||
        !(*fields)[2].is_int64())
      return std::nullopt;
    lines.push_back(CartCount{std::string((*fields)[0].get_string()), std::string((*fields)[1].get_string()),
                              (*fields)[2].get_int64()});
  }
  return lines;
}

CartMemory read_cart_memory(sql::Connection& db) {
  CartMemory memory;
  std::int64_t after_id = 0;
  {
    sql::Statement last(db,
                        "SELECT id, cart_lines FROM entries WHERE kind = 'cart' AND cart_lines IS NOT NULL "
                        "ORDER BY id DESC LIMIT 1");
    if (last.step()) {
      // The bound moves even when the lines below fail to parse; last_cart is then empty, yet
      // older additions stay out.
      after_id = last.int64(0);
      memory.last_cart = parse_cart_lines(last.text(1));
    }
  }
  sql::Statement since(db,
                       "SELECT id, product_code, unit, quantity, state FROM entries WHERE id > ?1 AND "
                       "kind = 'addition' AND state IN ('added', 'unchecked') ORDER BY id");
  since.bind(1, after_id);
  while (since.step()) {
    // Without a code, unit or quantity an addition cannot be compared with cart lines.
    if (since.is_null(1) || since.is_null(2) || since.is_null(3)) continue;
    memory.additions.push_back(RememberedAddition{0, since.int64(0), std::string(since.text(1)),
                                                  std::string(since.text(2)), since.int64(3),
                                                  since.text(4) == "added"});
  }
  return memory;
}

}  // namespace kestrion::journal
