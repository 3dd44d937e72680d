// Reading the store's cart page text into a CartInfo (no I/O).
#include "store/cart_page.hpp"

#include "app/console.hpp"
#include "store/html.hpp"
#include "store/numbers.hpp"
#include "store/text_rules.hpp"

namespace kestrion::store {
namespace {

// Turns cart page markup into a CartInfo in two stages. parse_cart_page first reads the item count
// and grand total from the page header, then hands each line element to read_item, which looks up
// its fields inside that element alone. Both take prices through read_price, but they treat a bad
// number differently: an unreadable header figure fails the read, while an unreadable quantity or
// price on a line becomes zero. A missing element is an error in either stage, and the error
// travels up as the result.
constexpr std::string_view kCodePrefix = "Item #: ";

// A price as the page shows it ("$1,234.50", " $12.50 "): without "$" and thousands separators,
// trimmed, read as a float.
app::Result<float> read_price(std::string_view text) {
  std::string digits = remove_char(remove_char(text, '$'), ',');
  return parse_f32(trim_white_space(digits));
}

// Runs the lookups of one cart line inside `item`.
app::Result<CartItem> read_item(const html::Element& item) {
  // The lookups run in a fixed order and stop at the first missing element, so an error names only
  // the earliest gap in the line.
  CartItem line;

  auto code = item.select_first(".item__code.product-article");
  if (!code) return app::Error{"Product code not found"};
  std::string code_text = code->text();
  // "Item #: 12345" gives "12345". Text without the prefix leaves product_code empty and the line
  // is still kept; substr clamps, so text shorter than the prefix is fine.
  if (std::string_view(code_text).substr(0, kCodePrefix.size()) == kCodePrefix)
    line.product_code = code_text.substr(kCodePrefix.size());

  auto name = item.select_first(".item__name.product-name");
  if (!name) return app::Error{"Name not found"};
  line.name = name->text();

  auto manufacturer = item.select_first(".manufacturer-name");
  if (!manufacturer) return app::Error{"Manufacturer not found"};
  line.manufacturer = std::string(trim_white_space(manufacturer->text()));

  // The unit is the second span when there are several (the first is its label).
  auto unit_spans = item.select_all(".item__unit span");
  if (unit_spans.empty()) return app::Error{"Unit not found"};
  line.unit = unit_spans[unit_spans.size() >= 2 ? 1 : 0].text();

  auto quantity = item.select_first(".js-update-entry-quantity-input");
  if (!quantity) return app::Error{"Quantity not found"};
  auto quantity_value = quantity->attribute("value");
  if (!quantity_value) return app::Error{"Quantity value attribute not found"};
  // A missing value attribute has already failed the line; one that is present but does not parse
  // as a number counts as 0.
  line.quantity = app::parse_u32(*quantity_value).value_or(0);

  auto unit_price = item.select_first(".price-your");
  if (!unit_price) return app::Error{"Unit price not found"};
  auto unit_price_value = read_price(unit_price->text());
  line.unit_price = unit_price_value ? *unit_price_value : 0.0f;

  auto total = item.select_first(".item__total.js-item-total");
  if (!total) return app::Error{"Item total price not found"};
  auto total_value = read_price(total->text());
  line.total_price = total_value ? *total_value : 0.0f;

  return line;
}

}  // namespace

app::Result<CartInfo> parse_cart_page(std::string_view page_text) {
  auto document = html::Document::parse(page_text);
  CartInfo cart;

  auto count = document.select_first(".js-cart-top-totals");
  if (!count) return app::Error{"Total items not found"};
  auto amount = document.select_first(".cart__top--amount");
  if (!amount) return app::Error{"Total price not found"};

  // The full text is kept because the error message quotes it, while only the result of first_word
  // is parsed as the number.
  std::string count_text = count->text();
  auto total_items = app::parse_u32(first_word(count_text));
  if (!total_items) return app::Error{"Failed to parse total items: " + count_text};
  cart.total_items = *total_items;

  std::string amount_text = amount->text();
  auto total_price = read_price(amount_text);
  if (!total_price) {
    app::print_out("Failed to parse total price: " + amount_text + ". Error: " + total_price.error().message);
    return total_price.error();
  }
  cart.total_price = *total_price;

  // A page with no matching elements skips the loop and succeeds with empty items; total_items
  // comes from the header and is not compared with the number of lines.
  for (const auto& item : document.select_all(".item__list--item")) {
    auto line = read_item(item);
    if (!line) return line.error();
    // The code must be printed before the push, which moves the line's strings away.
    app::print_out("Product code: " + line->product_code);
    cart.items.push_back(std::move(*line));
  }
  return cart;
}

}  // namespace kestrion::store
