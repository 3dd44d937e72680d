// HTML sheet text, byte for byte: single line feeds, no trailing line feed.
#include "backend/sheet_html.hpp"

namespace kestrion::backend {
namespace {

// Builds the text of a printable HTML page from a fixed head, one block per line and a fixed
// close, plus the payload for each line's QR code. The append functions only extend the caller's
// string, so the caller must put head, blocks and close in order. Product code and unit are
// escaped in a block but go into the QR payload as they are.
constexpr std::string_view kHead =
    "\n"
    "        <!DOCTYPE html>\n"
    "        <html>\n"
    "        <head>\n"
    "            <title>Barcodes</title>\n"
    "            <style>\n"
    "                body { font-family: Arial, sans-serif; margin: 20px; }\n"
    "                .barcode-item { border-bottom: 1px solid #ddd; padding: 10px 0; }\n"
    "                .barcode-header { font-size: 18px; font-weight: bold; }\n"
    "                .barcode-details { font-size: 14px; color: #555; }\n"
    "                .barcode-image { margin: 10px 0; }\n"
    "            </style>\n"
    "        </head>\n"
    "        <body>\n"
    "    ";

constexpr std::string_view kClose = "</body></html>";

// The sizes pin the exact text: an edit that adds or drops even one space of the indentation stops
// the build.
static_assert(kHead.size() == 510);
static_assert(kClose.size() == 14);

}  // namespace

std::string qr_text(const SheetLine& line) {
  std::string text;
  // The 3 extra bytes are the two commas and the "1".
  text.reserve(line.product_code.size() + line.unit.size() + 3);
  text.append(line.product_code).push_back(',');
  text.append(line.unit).append(",1");
  return text;
}

std::string_view sheet_head() { return kHead; }
std::string_view sheet_close() { return kClose; }

// Reads the input once and writes elsewhere, so the "&" of an entity it has just added is not
// escaped again: "A&B" becomes "A&amp;B". Bytes outside the four cases, UTF-8 sequences included,
// pass unchanged.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// `index` names both the image file and its alt text, so it must be the number under which the
// line's PNG is saved.
void append_item_block(std::string& out, const SheetLine& line, std::size_t index) {
  const std::string number = std::to_string(index);
  out += "\n                <div class=\"barcode-item\">\n                    <div class=\"barcode-header\">";
  append_escaped(out, line.product_code);
  out += "</div>\n                    <div class=\"barcode-details\">Unit: ";
  append_escaped(out, line.unit);
  out += ", Quantity: 1</div>\n                    <img src=\"qrcode_";
  out += number;
  out += ".png\" alt=\"QR Code ";
  out += number;
  out += "\" class=\"barcode-image\" />\n                </div>\n                ";
}

}  // namespace kestrion::backend
