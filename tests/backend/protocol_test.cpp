// The request grammar, the quantity rule and the received-line cut.
#include "backend/protocol.hpp"

#include "app/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrion::backend {
namespace {

// Index of the variant alternative, named for readable failures.
std::string kind(const Request& r) {
  static const char* names[] = {"get_cart", "add_item", "bad_add_item", "create_credentials", "barcodes", "unknown"};
  return names[r.index()];
}

TEST(Protocol, CommandWordDecidesTheRequest) {
  const struct {
    const char* text;
    const char* kind;
  } cases[] = {
      {"get_cart", "get_cart"},
      {"get_cart,anything,at,all", "get_cart"},
      {"GET_CART", "unknown"},
      {" get_cart", "unknown"},
      {"get_cart ", "unknown"},
      {"", "unknown"},
      {",", "unknown"},
      {"get_carts", "unknown"},
      {"add_item,A1,EA,2", "add_item"},
      {"add_item", "bad_add_item"},
      {"create_credentials", "create_credentials"},
      {"create_credentials,a,b", "create_credentials"},
      {"create_barcodes_from_cart", "barcodes"},
      {"create_barcodes_from_cart,", "barcodes"},
      {"create_barcodes_from_cart ,A,B,1", "unknown"},
      {"hello", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind(parse_request(c.text)), c.kind) << '"' << c.text << '"';
}

TEST(Protocol, AddItemFieldCountAndQuantity) {
  const struct {
    const char* text;
    const char* reply;  // empty: accepted
    std::uint32_t quantity;
  } cases[] = {
      {"add_item,A1,EA", "Invalid add_item message format", 0},
      {"add_item,A1,EA,2,3", "Invalid add_item message format", 0},
      {"add_item,A1", "Invalid add_item message format", 0},
      {"add_item,,,", "Invalid quantity", 0},
      {"add_item,A1,EA,-1", "Invalid quantity", 0},
      {"add_item,A1,EA, 2", "Invalid quantity", 0},
      {"add_item,A1,EA,2 ", "Invalid quantity", 0},
      {"add_item,A1,EA,4294967296", "Invalid quantity", 0},
      {"add_item,A1,EA,99999999999999999999", "Invalid quantity", 0},
      {"add_item,A1,EA,+", "Invalid quantity", 0},
      {"add_item,A1,EA,++1", "Invalid quantity", 0},
      {"add_item,A1,EA,0x10", "Invalid quantity", 0},
      {"add_item,A1,EA,1.5", "Invalid quantity", 0},
      {"add_item,A1,EA,+3", "", 3},
      {"add_item,A1,EA,003", "", 3},
      {"add_item,A1,EA,0", "", 0},
      {"add_item,A1,EA,4294967295", "", 4294967295u},
      {"add_item,,,7", "", 7},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.text);
    if (*c.reply) {
      auto* bad = std::get_if<request::BadAddItem>(&r);
      ASSERT_NE(bad, nullptr) << c.text;
      EXPECT_EQ(bad->reply, c.reply) << c.text;
    } else {
      auto* item = std::get_if<request::AddItem>(&r);
      ASSERT_NE(item, nullptr) << c.text;
      EXPECT_EQ(item->quantity, c.quantity) << c.text;
    }
  }
}

TEST(Protocol, AddItemKeepsCodeAndUnitAsSent) {
  auto r = parse_request("add_item, A 1 ,e a,5");
  auto* item = std::get_if<request::AddItem>(&r);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->product_code, " A 1 ");
  EXPECT_EQ(item->unit, "e a");
}

TEST(Protocol, BarcodePayloadFollowsThePrefix) {
  const struct {
    const char* text;
    const char* payload;
  } cases[] = {
      {"create_barcodes_from_cart,A1,EA,5", "A1,EA,5"},
      {"create_barcodes_from_cart,", ""},
      {"create_barcodes_from_cart", "create_barcodes_from_cart"},
      {"create_barcodes_from_cart,,,", ",,"},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.text);
    auto* sheet = std::get_if<request::CreateBarcodes>(&r);
    ASSERT_NE(sheet, nullptr) << c.text;
    EXPECT_EQ(sheet->cart_lines, c.payload) << c.text;
  }
}

TEST(Protocol, ReceivedLineNeverShowsThePassword) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"create_credentials,demo,secret", "create_credentials,demo"},
      {"create_credentials,demo,se,cr,et", "create_credentials,demo"},
      {"create_credentials,,", "create_credentials,"},
      {"create_credentials,demo", "create_credentials,demo"},
      {"create_credentials", "create_credentials"},
      {"add_item,A1,EA,2", "add_item,A1,EA,2"},
      {"get_cart,x,y", "get_cart,x,y"},
      {"create_credentialsX,a,b", "create_credentialsX,a,b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_message(c.text), c.shown) << c.text;
}

TEST(Protocol, RepliesAreMadeValidUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"/tmp/station-\xff/credentials.json", "/tmp/station-\xef\xbf\xbd/credentials.json"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kestrion::app::to_valid_utf8(c.in), c.out) << c.in;
}

TEST(Protocol, ComposeLineReusesTheBuffer) {
  std::string line = "old contents that are long";
  compose_line(line, "Unknown message type received: ", "");
  EXPECT_EQ(line, "Unknown message type received: ");
  compose_line(line, "Received WebSocket message: ", "x");
  EXPECT_EQ(line, "Received WebSocket message: x");
}

}  // namespace
}  // namespace kestrion::backend
