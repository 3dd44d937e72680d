// Cart page rendering: prices from the catalogue, totals computed here, markup like the store's.
#include "store_sim/cart_page.hpp"

#include "store_sim/html_text.hpp"

#include <limits>

namespace kestrion::store_sim {
namespace {

constexpr std::int64_t kMaxCents = std::numeric_limits<std::int64_t>::max();

// Quantities can be large (they add up), so products saturate instead of overflowing.
std::int64_t times(std::int64_t cents, std::uint64_t qty) {
  // Also keeps the division below from dividing by zero; a negative price counts as 0.
  if (cents <= 0 || qty == 0) return 0;
  // The check divides because the product itself could overflow, and passing it also means that
  // qty fits the signed cast below. 250 cents times 4 gives 1000.
  if (qty > static_cast<std::uint64_t>(kMaxCents / cents)) return kMaxCents;
  return cents * static_cast<std::int64_t>(qty);
}

// Needs b to be zero or more, or the subtraction itself would overflow; times never returns less
// than 0.
std::int64_t plus(std::int64_t a, std::int64_t b) { return a > kMaxCents - b ? kMaxCents : a + b; }

std::string item_count_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " item" : " items");
}

// Appends one cart row. index is the zero-based place in the cart and goes into the element ids,
// the form and the remove button, so that the controls of a row name the same entry. p.line must
// still point to a live CartLine.
void append_line(std::string& out, std::size_t index, const PricedLine& p, const PageContext& ctx) {
  const std::string i = std::to_string(index);
  // code and name are escaped once here because they appear many times below, in attributes as
  // well as in text. Other catalogue or cart text added to the row needs escape_html too, as
  // manufacturer and unit get.
  const std::string code = escape_html(p.line->code);
  const std::string name = escape_html(p.name);
  const std::string qty = std::to_string(p.line->qty);
  out += "          <li class=\"item__list--item\">\n";
  out += "            <div class=\"item__toggle\"><div class=\"js-show-editable-grid\" data-index=\"" + i +
         "\" data-read-only-multid-grid=\"false\"></div></div>\n";
  out += "            <div class=\"item__image\"><a href=\"/p/" + code + "\"><img src=\"/medias/" + code +
         "-96Wx96H.jpg\" alt=\"" + name + "\" title=\"" + name + "\"></a></div>\n";
  out += "            <div class=\"item__info\">\n";
  out += "              <a href=\"/p/" + code + "\"><span class=\"item__name product-name\">" + name + "</span></a>\n";
  out += "              <div class=\"item__code product-article\">Item #: " + code + "</div>\n";
  // Real markup pads the manufacturer with the template's indentation.
  out += "              <div class=\"item__manufacturer\"><span class=\"manufacturer-name\">\n                    " +
         escape_html(p.manufacturer) + "\n                  </span></div>\n";
  out += "              <div class=\"item__unit\"><span class=\"item__unit--label\">Unit:</span> <span class=\"item__unit--value\">" +
         escape_html(p.line->unit) + "</span></div>\n";
  out += "              <div class=\"item__stock\"><div class=\"stock\"><span class=\"stock__status stock__status--in\">In Stock</span>"
         " <span class=\"stock__ships\">Ships within 1 business day</span></div></div>\n";
  out += "              <div class=\"item__promotions\"><div class=\"promo\"><ul class=\"cart-promotions\"></ul></div></div>\n";
  out += "            </div>\n";
  out += "            <div class=\"item__price\"><span class=\"visible-xs visible-sm\">Your Price: </span><span class=\"price-your\">" +
         format_money(p.unit_cents) + "</span><span class=\"price-list hidden\">" + format_money(p.unit_cents) + "</span></div>\n";
  out += "            <div class=\"item__quantity hidden-xs hidden-sm\">\n";
  out += "              <form id=\"updateCartForm" + i + "\" action=\"/cart/update\" method=\"post\" class=\"js-qty-form" + i +
         "\" data-cart='{\"cartCode\":\"00012345\",\"productPostPrice\":\"" + format_money(p.unit_cents) +
         "\",\"productName\":\"" + name + "\"}'>\n";
  // Entry numbers are positions, so after a line is removed the rows behind it carry different
  // numbers on the next page.
  out += "                <input type=\"hidden\" name=\"entryNumber\" value=\"" + i + "\">\n";
  out += "                <input type=\"hidden\" name=\"productCode\" value=\"" + code + "\">\n";
  // Starts equal to the editable quantity below, so a posted form carries both the old and the new
  // value.
  out += "                <input type=\"hidden\" name=\"initialQuantity\" value=\"" + qty + "\">\n";
  out += "                <label class=\"visible-xs visible-sm\" for=\"quantity_" + i + "\">Qty:</label>\n";
  out += "                <input id=\"quantity_" + i + "\" class=\"form-control js-update-entry-quantity-input\" name=\"quantity\" type=\"text\" size=\"1\" value=\"" +
         qty + "\">\n";
  out += "                <div>" + token_input(ctx) + "</div>\n";
  out += "              </form>\n";
  out += "            </div>\n";
  out += "            <div class=\"item__total js-item-total hidden-xs hidden-sm\">" + format_money(p.total_cents) + "</div>\n";
  out += "            <div class=\"item__remove\"><button class=\"btn js-execute-entry-action-button\" id=\"actionEntry_" + i +
         "\" data-entry-action-url=\"/cart/entry/execute/REMOVE\" data-entry-action=\"REMOVE\" data-entry-product-code=\"" + code +
         "\" data-entry-initial-quantity=\"" + qty + "\" data-action-entry-numbers=\"" + i +
         "\"><span class=\"glyphicon glyphicon-remove\"></span><span class=\"sr-only\">Remove</span></button></div>\n";
  out += "          </li>\n";
}

}  // namespace

// Looks up name, manufacturer and price for one cart line. The result keeps a pointer to line, so
// line must outlive it and a temporary must not be passed.
PricedLine price_line(const CartLine& line, const Catalogue& catalogue) {
  PricedLine p;
  p.line = &line;
  if (const Product* product = catalogue.find(line.code)) {
    p.name = product->name;
    p.manufacturer = product->manufacturer;
    // A known product without this unit keeps the default unit_cents of PricedLine.
    if (const UnitPrice* unit = product->find_unit(line.unit)) p.unit_cents = unit->cents;
  } else {
    // An unknown code still makes a row. The code goes in unescaped, as append_line escapes the
    // whole name.
    p.name = "Unknown product " + line.code;
    p.manufacturer = "Unknown manufacturer";
  }
  p.total_cents = times(p.unit_cents, line.qty);
  return p;
}

// Counts pieces, not rows: two lines with qty 3 and 2 give item_count 5. Prices come from
// price_line, as they do for the rows, so the subtotal is the sum of the row totals shown, up to
// the saturation limit.
CartTotals cart_totals(const std::vector<CartLine>& lines, const Catalogue& catalogue) {
  CartTotals t;
  for (const auto& line : lines) {
    // Tests the room left before adding, so the count stops at UINT64_MAX instead of wrapping to a
    // small number.
    t.item_count = line.qty > UINT64_MAX - t.item_count ? UINT64_MAX : t.item_count + line.qty;
    t.cents = plus(t.cents, price_line(line, catalogue).total_cents);
  }
  return t;
}

// Builds the page content in main from top to bottom, then passes it to render_page. The totals
// are computed first because the top bar shows them before the rows.
std::string render_cart_page(const std::vector<CartLine>& lines, const Catalogue& catalogue, const PageContext& ctx) {
  const CartTotals totals = cart_totals(lines, catalogue);
  std::string main;
  main.reserve(4000 + lines.size() * 3200);
  main += "    <div class=\"cart-top-bar\">\n";
  main += "      <div class=\"container\"><div class=\"row\">\n";
  main += "        <div class=\"col-xs-12 col-sm-5 col-md-6\"><h1 class=\"cart-headline\">Your Shopping Cart</h1>"
          "<div class=\"cart__id--label\">Cart ID: <span class=\"cart__id\">00012345</span></div></div>\n";
  main += "        <div class=\"col-xs-12 col-sm-7 col-md-6 cart__top\"><div class=\"cart__top--totals\">"
          "<span class=\"js-cart-top-totals\">" + item_count_text(totals.item_count) + "</span>"
          " <span class=\"cart__top--label\">Subtotal:</span> <span class=\"cart__top--amount\">" + format_money(totals.cents) +
          "</span></div></div>\n";
  main += "      </div></div>\n";
  main += "    </div>\n";
  // Only the list depends on the cart having lines; the totals and buttons after it are written
  // for an empty cart too.
  if (lines.empty()) {
    main += "    <div class=\"cart-empty\"><div class=\"content\"><h2>Your shopping cart is empty</h2>"
            "<p>Scan or search for products to add them to your cart.</p></div></div>\n";
  } else {
    main += "    <div class=\"cart-items\">\n";
    main += "      <ul class=\"item__list item__list__cart\">\n";
    main += "        <li class=\"hidden-xs hidden-sm\"><ul class=\"item__list--header\"><li class=\"item__toggle\"></li>"
            "<li class=\"item__image\"></li><li class=\"item__info\">Item</li><li class=\"item__price\">Your Price</li>"
            "<li class=\"item__quantity\">Qty</li><li class=\"item__delivery\">Delivery</li><li class=\"item__total--column\">Total</li>"
            "<li class=\"item__remove\"></li></ul></li>\n";
    for (std::size_t i = 0; i < lines.size(); ++i) append_line(main, i, price_line(lines[i], catalogue), ctx);
    main += "      </ul>\n";
    main += "    </div>\n";
  }
  main += "    <div class=\"cart-totals\"><div class=\"row\"><div class=\"col-xs-6 cart-totals-left\">Subtotal:</div>"
          "<div class=\"col-xs-6 cart-totals-right text-right\">" + format_money(totals.cents) + "</div>\n";
  main += "      <div class=\"col-xs-6 cart-totals-left\">Estimated shipping:</div><div class=\"col-xs-6 cart-totals-right text-right\">$0.00</div>\n";
  // Shipping is fixed at $0.00 above, so the order total is the subtotal again.
  main += "      <div class=\"col-xs-6 cart-totals-left grand-total\">Order Total:</div><div class=\"col-xs-6 cart-totals-right text-right grand-total\">" +
          format_money(totals.cents) + "</div></div></div>\n";
  main += "    <div class=\"cart__actions\"><div class=\"row\"><div class=\"col-sm-4 col-md-3 pull-right\">"
          "<button class=\"btn btn-primary btn-block btn--continue-checkout js-continue-checkout-button\" data-checkout-url=\"/cart/checkout\">Check Out</button></div>"
          "<div class=\"col-sm-4 col-md-3 pull-right\"><button class=\"btn btn-default btn-block btn--continue-shopping js-continue-shopping-button\" data-continue-shopping-url=\"/\">Continue Shopping</button></div></div></div>";
  return render_page("Your Shopping Cart", "cartPage", main, ctx);
}

std::vector<CartLine> make_sample_cart(std::size_t count, const Catalogue& catalogue) {
  std::vector<CartLine> lines;
  lines.reserve(count);
  const auto& products = catalogue.products();
  // Without products the modulo below would divide by zero, so the cart comes back empty whatever
  // count is.
  if (products.empty()) return lines;
  for (std::size_t i = 0; i < count; ++i) {
    // The product must have at least one unit, because units.size() is a divisor too.
    const Product& p = products[i % products.size()];
    // Cycle the units too, so that a long cart holds distinct code+unit lines.
    const UnitPrice& u = p.units[(i / products.size()) % p.units.size()];
    CartLine line;
    line.code = p.code;
    line.unit = u.unit;
    line.qty = 1 + (i * 7) % 24;
    line.added_date = "2026-03-02T09:15:00.250+00:00";
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kestrion::store_sim
