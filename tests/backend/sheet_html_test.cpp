// The HTML sheet, byte for byte.
#include "backend/sheet_html.hpp"

#include <gtest/gtest.h>

namespace kestrion::backend {
namespace {

TEST(SheetHtml, EmptySheetIsHeadAndClose) {
  // The sizes check each other: 510 bytes of head and the 14 of the closing tags make the 524
  // below. Any change to the head's text, even to its indentation, has to change both numbers.
  EXPECT_EQ(sheet_head().size(), 510u);
  EXPECT_EQ(sheet_close(), "</body></html>");
  const std::string html = std::string(sheet_head()) + std::string(sheet_close());
  EXPECT_EQ(html.size(), 524u);
  EXPECT_EQ(html.front(), '\n');
  EXPECT_EQ(html.find('\r'), std::string::npos);
  EXPECT_EQ(html.find('\t'), std::string::npos);
  EXPECT_TRUE(html.starts_with("\n        <!DOCTYPE html>\n        <html>\n        <head>\n"));
  EXPECT_TRUE(html.ends_with("        <body>\n    </body></html>"));
}

TEST(SheetHtml, ItemBlocksShowQuantityOneAndNumberTheImages) {
  // The quantities 5 and 3 differ from 1 on purpose: the blocks below must still show 1.
  const std::vector<SheetLine> lines{{"A1", "EA", "5"}, {"B2", "CS", "3"}};
  // A block starts with a line break and ends with an indent but no line break, so the closing
  // tags follow directly on that indent.
  const std::string expected =
      std::string(sheet_head()) +
      "\n                <div class=\"barcode-item\">\n"
      "                    <div class=\"barcode-header\">A1</div>\n"
      "                    <div class=\"barcode-details\">Unit: EA, Quantity: 1</div>\n"
      "                    <img src=\"qrcode_0.png\" alt=\"QR Code 0\" class=\"barcode-image\" />\n"
      "                </div>\n"
      "                "
      "\n                <div class=\"barcode-item\">\n"
      "                    <div class=\"barcode-header\">B2</div>\n"
      "                    <div class=\"barcode-details\">Unit: CS, Quantity: 1</div>\n"
      "                    <img src=\"qrcode_1.png\" alt=\"QR Code 1\" class=\"barcode-image\" />\n"
      "                </div>\n"
      "                "
      "</body></html>";
  std::string html(sheet_head());
  // The blocks are appended to what html already holds, so the calls must come in page order,
  // between head and close.
  for (std::size_t i = 0; i < lines.size(); ++i) append_item_block(html, lines[i], i);
  html += sheet_close();
  EXPECT_EQ(html, expected);
}

TEST(SheetHtml, SpecialCharactersAreEscaped) {
  // An ampersand is escaped even where it already begins an entity, so "&amp;" is shown as typed.
  // The apostrophe may stay, as the attributes are in double quotes.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&b", "a&amp;b"}, {"<script>", "&lt;script&gt;"}, {"\"q\"", "&quot;q&quot;"},
      {"it's", "it's"},   {" A1 ", " A1 "},              {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_escaped(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string block;
  // The number 7 comes from the argument alone; no earlier block is needed.
  append_item_block(block, {"<b>&", "\"x\"", "1"}, 7);
  // The QR text is not HTML: code and unit go in unescaped with their blanks, and the 9 is
  // replaced by 1.
  EXPECT_EQ(qr_text({" A1", " EA", "9"}), " A1, EA,1");
  EXPECT_EQ(qr_text({"B2", "", ""}), "B2,,1");
  EXPECT_NE(block.find("<div class=\"barcode-header\">&lt;b&gt;&amp;</div>"), std::string::npos);
  EXPECT_NE(block.find("Unit: &quot;x&quot;, Quantity: 1"), std::string::npos);
  EXPECT_NE(block.find("<img src=\"qrcode_7.png\" alt=\"QR Code 7\""), std::string::npos);
}

}  // namespace
}  // namespace kestrion::backend
