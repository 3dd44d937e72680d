// Reading cart pages: header totals, each line's lookups, their failures, and the JSON form.
#include "store/cart_json.hpp"
#include "store/cart_page.hpp"
#include "store/html.hpp"
#include "support/output_capture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrion::store {
namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, which shows up
// later as a page without its totals.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/store/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A page with the two header totals and the given item markup.
std::string page_with(std::string_view items, std::string_view count = "1 items", std::string_view amount = "$5.00") {
  // The amount goes in unchanged, "$" included, so callers can pass malformed totals.
  return "<html><body><span class='js-cart-top-totals'>" + std::string(count) + "</span><span class='cart__top--amount'>" +
         std::string(amount) + "</span><ul>" + std::string(items) + "</ul></body></html>";
}

// One item with every cell; `override` replaces the cell named by `cell` ("" for none).
std::string item_with(std::string_view cell = "", std::string_view replacement = "") {
  // The keys are only for choosing a cell; the markup carries the class names that the reader
  // looks up.
  std::vector<std::pair<std::string, std::string>> cells = {
      {"code", "<div class='item__code product-article'>Item #: A1</div>"},
      {"name", "<div class='item__name product-name'>Name</div>"},
      {"manufacturer", "<div class='manufacturer-name'>Maker</div>"},
      {"unit", "<div class='item__unit'><span>Unit:</span><span>EA</span></div>"},
      {"quantity", "<input class='js-update-entry-quantity-input' value='1'>"},
      {"unit_price", "<div class='price-your'>$5.00</div>"},
      {"total", "<div class='item__total js-item-total'>$5.00</div>"},
  };
  std::string html = "<li class='item__list--item'>";
  // An empty replacement drops the cell, which is how the failure cases below make an element go
  // missing. With the default `cell` of "" no key matches and every cell stays.
  for (const auto& [name, markup] : cells) html += name == cell ? std::string(replacement) : markup;
  return html + "</li>";
}

// Parses a page whose single item has one cell replaced. It uses EXPECT because ASSERT cannot be
// used in a function that returns a value; on failure it returns an empty item, so the caller's
// comparison still runs.
CartItem only_item(std::string_view cell, std::string_view replacement) {
  auto cart = parse_cart_page(page_with(item_with(cell, replacement)));
  EXPECT_TRUE(cart.ok()) << (cart.ok() ? "" : cart.error().message);
  EXPECT_EQ(cart.ok() ? cart->items.size() : 0u, 1u);
  return cart.ok() && !cart->items.empty() ? cart->items[0] : CartItem{};
}

TEST(ParseCartPage, ReadsTheFixturePage) {
  auto cart = parse_cart_page(read_fixture("cart_three_items.html"));
  // The checks below dereference the cart, so the test has to stop here when parsing failed.
  ASSERT_TRUE(cart.ok()) << cart.error().message;
  EXPECT_EQ(cart->total_items, 3u);
  // Exact comparison works because 1234.5 has an exact float form, as do the other prices expected
  // from this page.
  EXPECT_EQ(cart->total_price, 1234.5f);
  ASSERT_EQ(cart->items.size(), 3u);

  const auto& gloves = cart->items[0];
  EXPECT_EQ(gloves.product_code, "84-1008EA");
  EXPECT_EQ(gloves.name, "Nitrile Exam Gloves, Medium");
  EXPECT_EQ(gloves.manufacturer, "Harrowgate Medical");
  EXPECT_EQ(gloves.unit, "EA");
  EXPECT_EQ(gloves.quantity, 2u);
  EXPECT_EQ(gloves.unit_price, 12.0f);
  EXPECT_EQ(gloves.total_price, 24.0f);

  // A code split over text nodes is joined with single spaces (so one follows the prefix);
  // the comment is no text.
  EXPECT_EQ(cart->items[1].product_code, " 55 -20 BX");
  EXPECT_EQ(cart->items[1].name, "Gauze Sponges & Pads");
  EXPECT_EQ(cart->items[1].unit, "BX");
  EXPECT_EQ(cart->items[1].quantity, 10u);
  EXPECT_EQ(cart->items[1].unit_price, 1234.5f);
  EXPECT_EQ(cart->items[1].total_price, 1234.5f);

  EXPECT_EQ(cart->items[2].product_code, "");      // text does not begin with the prefix
  EXPECT_EQ(cart->items[2].unit, "CS");            // the second of three spans
  EXPECT_EQ(cart->items[2].quantity, 0u);
  EXPECT_EQ(cart->items[2].unit_price, 0.5f);
  EXPECT_EQ(cart->items[2].total_price, 0.0f);

  // Pins the key order and the number form: whole prices keep ".0", as in 12.0, while the counts
  // are plain integers. An item without a readable code is still written, with "".
  EXPECT_EQ(cart_to_json(*cart),
            R"({"total_items":3,"total_price":1234.5,"items":[)"
            R"({"product_code":"84-1008EA","name":"Nitrile Exam Gloves, Medium","manufacturer":"Harrowgate Medical","unit":"EA","quantity":2,"unit_price":12.0,"total_price":24.0},)"
            R"({"product_code":" 55 -20 BX","name":"Gauze Sponges & Pads","manufacturer":"Quillby Healthcare","unit":"BX","quantity":10,"unit_price":1234.5,"total_price":1234.5},)"
            R"({"product_code":"","name":"Syringe 3 mL","manufacturer":"Ostrel Surgical","unit":"CS","quantity":0,"unit_price":0.5,"total_price":0.0}]})");
}

// Each line changes one cell and checks the one field read from it. Odd content gives a fallback
// value here; only a missing element or attribute fails the page.
TEST(ParseCartPage, CellRules) {
  EXPECT_EQ(only_item("code", "<div class='item__code product-article'>Item #: 12345</div>").product_code, "12345");
  // The text is not trimmed before the prefix is looked for, so a leading line break is enough to
  // lose the code.
  EXPECT_EQ(only_item("code", "<div class='item__code product-article'>\nItem #: 12345</div>").product_code, "");
  EXPECT_EQ(only_item("code", "<div class='item__code product-article'>Item #:</div>").product_code, "");
  // The text nodes "Item #: ", "A" and "B" join to "Item #:  A B" with two spaces; taking off the
  // prefix with its own space leaves " A B".
  EXPECT_EQ(only_item("code", "<div class='item__code product-article'>Item #: <i>A</i>B</div>").product_code, " A B");
  // Manufacturer is trimmed (no-break spaces too); the name keeps its padding.
  EXPECT_EQ(only_item("manufacturer", "<div class='manufacturer-name'>\n&nbsp;Tamsworth\xC2\xA0\n</div>").manufacturer, "Tamsworth");
  EXPECT_EQ(only_item("name", "<div class='item__name product-name'>\n&nbsp;Tamsworth\n</div>").name, "\n\xC2\xA0" "Tamsworth\n");
  // A lone span is the unit itself. With two or more the second one counts, as the first is
  // normally the "Unit:" label.
  EXPECT_EQ(only_item("unit", "<div class='item__unit'><span>EA</span></div>").unit, "EA");
  EXPECT_EQ(only_item("unit", "<div class='item__unit'><span>a</span><span>b</span><span>c</span></div>").unit, "b");
  // Spans are found at any depth, here inside a <p>, and the unit keeps its padding.
  EXPECT_EQ(only_item("unit", "<div class='item__unit'><span>Unit:</span><p><span> BX </span></p></div>").unit, " BX ");
  // Only plain digits that fit 32 bits are a quantity. Spaces, a sign or letters give 0, and so
  // does 4294967296, one more than the largest value.
  for (const char* value : {"''", "' 3'", "'3 '", "'-1'", "'4294967296'", "'x'"})
    EXPECT_EQ(only_item("quantity", std::string("<input class='js-update-entry-quantity-input' value=") + value + ">").quantity, 0u) << value;
  // Leading zeros are allowed and the number is read as decimal.
  EXPECT_EQ(only_item("quantity", "<input class='js-update-entry-quantity-input' value='0042'>").quantity, 42u);
  EXPECT_EQ(only_item("total", "<div class='item__total js-item-total'>\n $1,234.50\xC2\xA0</div>").total_price, 1234.5f);
}

// Unit price and line total are read by one rule: "$" and "," removed, white space trimmed,
// 0 when the text is still not a number.
TEST(ParseCartPage, LinePricesAsThePageShowsThem) {
  // Unlike the header total, a line price that cannot be read does not fail the page.
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"$19.99", 19.99f},
      {"$1,234.50", 1234.5f},
      {"$ 12.50 ", 12.5f},
      {"\n\xC2\xA0$5.00\xC2\xA0", 5.0f},
      {"$1,234,567", 1234567.0f},
      {"abc", 0.0f},
      {"", 0.0f},
      {"$", 0.0f},
      {"12.50 USD", 0.0f},
  };
  // Every text goes through both cells, so the two readers cannot drift apart. For example
  // "$1,234,567" becomes "1234567", while "12.50 USD" keeps its letters and gives 0.
  for (const auto& c : cases) {
    EXPECT_EQ(only_item("unit_price", std::string("<div class='price-your'>") + c.text + "</div>").unit_price, c.value) << c.text;
    EXPECT_EQ(only_item("total", std::string("<div class='item__total js-item-total'>") + c.text + "</div>").total_price, c.value)
        << c.text;
  }
}

// The lookups run in a fixed order: the two header totals, then for each item code, name,
// manufacturer, unit, quantity, unit price and line total. The first one to fail gives the
// message, and one bad item fails the whole page even after a good one.
TEST(ParseCartPage, FirstMissingElementNamesTheFailure) {
  struct Case {
    std::string page;
    const char* error;
  } cases[] = {
      {"<html><body>login page</body></html>", "Total items not found"},
      {"<span class='cart__top--amount'>$1</span>", "Total items not found"},
      {"<span class='js-cart-top-totals'>1 items</span>", "Total price not found"},
      {page_with(item_with("code", "")), "Product code not found"},
      {page_with(item_with("name", "")), "Name not found"},
      {page_with(item_with("manufacturer", "")), "Manufacturer not found"},
      {page_with(item_with("unit", "")), "Unit not found"},
      {page_with(item_with("quantity", "")), "Quantity not found"},
      {page_with(item_with("quantity", "<input class='js-update-entry-quantity-input'>")), "Quantity value attribute not found"},
      {page_with(item_with("unit_price", "")), "Unit price not found"},
      {page_with(item_with("total", "")), "Item total price not found"},
      // Earlier steps win: name is looked up before quantity.
      {page_with("<li class='item__list--item'><div class='item__code product-article'>Item #: A</div></li>"), "Name not found"},
      {page_with(item_with() + item_with("total", "")), "Item total price not found"},
      {page_with("", "items", "$1"), "Failed to parse total items: items"},
      {page_with("", "", "$1"), "Failed to parse total items: "},
      {page_with("", "3 items", "about $5"), "invalid float literal"},
      {page_with("", "3 items", ""), "cannot parse float from empty string"},
  };
  for (const auto& c : cases) {
    auto cart = parse_cart_page(c.page);
    // Must be an assertion because the error is read next. It ends the whole test, so later cases
    // do not run after a failure here.
    ASSERT_FALSE(cart.ok()) << c.page;
    EXPECT_EQ(cart.error().message, c.error) << c.page;
  }
}

// Like a browser, the reader never looks inside <template> contents, and on a page with a
// doctype (no quirks mode) class names match only in their exact letter case.
TEST(ParseCartPage, TemplatesAndOtherLetterCaseAreNotRead) {
  // Without a doctype the page would be in quirks mode, where class names match in any letter
  // case, and the cases with other capitals would prove nothing.
  const std::string doctype = "<!DOCTYPE html>";
  // Its code is "T" and not the usual "A1", so the loop's last check notices a hidden item that
  // was read in place of the visible one.
  const std::string hidden_item = "<template>" + item_with("code", "<div class='item__code product-article'>Item #: T</div>") + "</template>";
  // A null `error` means that the page must read and `items` is compared; with an error set,
  // `items` is ignored.
  struct Case {
    std::string page;
    std::size_t items;           // when the page reads
    const char* error = nullptr; // when it does not
  } cases[] = {
      {doctype + page_with(hidden_item + item_with()), 1},
      {doctype + page_with(item_with() + hidden_item), 1},
      {doctype + page_with(hidden_item), 0},
      {doctype + "<template><span class='js-cart-top-totals'>1 items</span></template>"
                 "<span class='cart__top--amount'>$1</span>", 0, "Total items not found"},
      {doctype + page_with(item_with("total", "<template><div class='item__total js-item-total'>$5.00</div></template>")), 0,
       "Item total price not found"},
      {doctype + "<span class='JS-Cart-Top-Totals'>1 items</span><span class='cart__top--amount'>$1</span>", 0,
       "Total items not found"},
      {doctype + page_with("<li class='Item__List--Item'>" + item_with() + "</li>"), 1},  // the inner <li> closes the outer one
      {doctype + page_with("<li class='ITEM__LIST--ITEM'><div class='item__code product-article'>Item #: X</div></li>"), 0},
      {doctype + page_with(item_with("unit_price", "<div class='Price-Your'>$5.00</div>")), 0, "Unit price not found"},
  };
  for (const auto& c : cases) {
    auto cart = parse_cart_page(c.page);
    if (c.error) {
      ASSERT_FALSE(cart.ok()) << c.page;
      EXPECT_EQ(cart.error().message, c.error) << c.page;
      continue;
    }
    ASSERT_TRUE(cart.ok()) << c.page << ": " << cart.error().message;
    ASSERT_EQ(cart->items.size(), c.items) << c.page;
    // Checks which items were read, as the right count alone could hide a mix-up.
    for (const auto& item : cart->items) EXPECT_EQ(item.product_code, "A1") << c.page;
  }
}

TEST(ParseCartPage, HeaderTotalsAreReadNotComputed) {
  // The count is the number in front of the no-break space, after leading white space. The price
  // loses its "$", comma and padding: " $ 1,000.25 " gives 1000.25.
  auto cart = parse_cart_page(page_with("", "\n 7\xC2\xA0items", " $ 1,000.25 "));
  ASSERT_TRUE(cart.ok()) << cart.error().message;
  EXPECT_EQ(cart->total_items, 7u);
  EXPECT_EQ(cart->total_price, 1000.25f);
  // No items, yet totals of 7 and 1000.25: the header's figures stand even when they disagree with
  // the list.
  EXPECT_TRUE(cart->items.empty());
  EXPECT_EQ(cart_to_json(*cart), R"({"total_items":7,"total_price":1000.25,"items":[]})");
}

TEST(ParseCartPage, ReportsAnUnreadableTotalOnTheConsole) {
  // The capture covers the parse alone and ends before the checks, because a failing check prints
  // to standard output too.
  kestrion::test::capture_stdout();
  auto cart = parse_cart_page(page_with("", "1 items", "$12.3.4"));
  std::string out = kestrion::test::captured_stdout();
  ASSERT_FALSE(cart.ok());
  // The console line quotes the price as the page shows it, "$" included, and must be the only
  // output.
  EXPECT_EQ(out, "Failed to parse total price: $12.3.4. Error: invalid float literal\n");
}

// Each text node counts, even an empty-looking one. In the white-space case three nodes of one
// space are joined by two more, which makes five. A comment splits its surroundings into two
// nodes, and entities are decoded once, so "&amp;amp" gives "&amp".
TEST(ElementText, JoinsTextNodesWithOneSpace) {
  struct Case {
    const char* html;
    const char* expected;
  } cases[] = {
      {"<div id=t>plain</div>", "plain"},
      {"<div id=t>a<b>b</b>c</div>", "a b c"},
      {"<div id=t>a<!-- c -->b</div>", "a b"},
      {"<div id=t> <span> </span> </div>", "     "},  // white-space-only nodes count
      {"<div id=t></div>", ""},
      {"<div id=t>&lt;x&gt; &amp;amp</div>", "<x> &amp"},
      {"<div id=t>a<template>hidden</template>b</div>", "a b"},
  };
  for (const auto& c : cases) {
    auto doc = html::Document::parse(c.html);
    auto element = doc.select_first("#t");
    ASSERT_TRUE(element) << c.html;
    EXPECT_EQ(element->text(), c.expected) << c.html;
  }
}

// Span 2 lies under both "u" blocks but must come up once. The last span has the class itself but
// no ancestor with it, so ".u span" leaves it out.
TEST(HtmlSelect, DocumentOrderWithoutRepeatsOrTemplates) {
  auto doc = html::Document::parse(
      "<div class='u'><span>1</span><div class='u'><span>2</span></div><span>3</span></div>"
      "<template><div class='u'><span>t</span></div></template><span class='u'>4</span>");
  std::string seen;
  for (const auto& span : doc.select_all(".u span")) seen += span.text();
  EXPECT_EQ(seen, "123");
  // The outer block, the inner block and the last span; the one in the template is not counted.
  EXPECT_EQ(doc.select_all(".u").size(), 3u);
  // Within an element only descendants count, never the element itself.
  auto outer = doc.select_first(".u");
  ASSERT_TRUE(outer);
  // The first match is the outer block, which leaves only the inner one among its descendants.
  EXPECT_EQ(outer->select_all(".u").size(), 1u);
}

TEST(CartJson, EscapesTextsAndWritesFloatsShortest) {
  CartInfo cart;
  // The largest 32-bit count, which a signed conversion would turn negative.
  cart.total_items = 4294967295u;
  // 0.1f is not exactly 0.1; widened to double it would print a long tail of digits. The writer
  // has to give the shortest text that reads back as the same float.
  cart.total_price = 0.1f;
  // Quote, backslash, line break and control character are escaped, while the UTF-8 "é" passes
  // through unchanged. JSON has no infinity, so that price is written as null.
  cart.items.push_back({"q\"b\\s", "line\nbreak\x01", "caf\xC3\xA9", "", 0, 12.0f, std::numeric_limits<float>::infinity()});
  EXPECT_EQ(cart_to_json(cart),
            "{\"total_items\":4294967295,\"total_price\":0.1,\"items\":[{\"product_code\":\"q\\\"b\\\\s\","
            "\"name\":\"line\\nbreak\\u0001\",\"manufacturer\":\"caf\xC3\xA9\",\"unit\":\"\",\"quantity\":0,"
            "\"unit_price\":12.0,\"total_price\":null}]}");
}

}  // namespace
}  // namespace kestrion::store
