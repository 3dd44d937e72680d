// The classifier and the product-line rule: which texts are lines, which barcodes, which refused,
// the JSON form of a reading, and readings from many threads at once.
#include "barcodes/scan.hpp"
#include "fields.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <thread>
#include <vector>

namespace kestrion::barcodes {
namespace {

using testing::printable;

using testing::kYear;

// The page's rule (public/scripts.js parseScan), case by case.
TEST(Scan, ReadsProductLinesAsThePageDoes) {
  struct Case {
    std::string scan;
    char substitute;
    std::string code, unit, quantity;
  };
  const std::vector<Case> cases{
      {"84-1008EA,EA,2", '\0', "84-1008EA", "EA", "2"},
      {" 84-1008EA , EA , 3x ", '\0', "84-1008EA", "EA", "3"},
      {"A1,EA", '\0', "A1", "EA", "1"},
      {"A1,EA,", '\0', "A1", "EA", "1"},
      {"A1,EA,007", '\0', "A1", "EA", "007"},
      {"A\xC2\xA0" "1,E\xE2\x80\x83" "A,\xEF\xBB\xBF" "5", '\0', "A1", "EA", "5"},  // Unicode blanks too
      // The substitute stays as it is in a line: a product code may hold it.
      {"12^A,EA,1", '^', "12^A", "EA", "1"},
      // A plain QR code of the station's own sheet, read with its identifier.
      {"]Q184-1008EA,EA,1", '\0', "84-1008EA", "EA", "1"},
      {"]C084-1008EA,EA,1", '\0', "84-1008EA", "EA", "1"},
      // Blanks, tabs, CR and LF at the end, in any order, are not the line's.
      {"84-1008EA,EA,2\n ", '\0', "84-1008EA", "EA", "2"},
      {"84-1008EA,EA \r\n\t ", '\0', "84-1008EA", "EA", "1"},
      // "01" and 14 digits without the GTIN's check digit: no GS1, so a line.
      {"0109520123456789" "10AB,C", '\0', "0109520123456789" "10AB", "C", "1"},
      {"0109520123456789^10A,B", '^', "0109520123456789^10A", "B", "1"},
  };
  for (const auto& c : cases) {
    const Scan scan = read_scan(c.scan, c.substitute, kYear);
    const auto* line = std::get_if<LineScan>(&scan);
    ASSERT_NE(line, nullptr) << c.scan;
    EXPECT_EQ(line->code, c.code) << c.scan;
    EXPECT_EQ(line->unit, c.unit) << c.scan;
    EXPECT_EQ(line->quantity, c.quantity) << c.scan;
  }
}

TEST(Scan, RefusesWhatIsNeitherLineNorBarcode) {
  struct Case {
    std::string scan;
    std::string reason;
  };
  const std::string no_comma = "no comma: a scan is code,unit or code,unit,quantity";
  const std::vector<Case> cases{
      {"A1", no_comma},
      {"A1,EA,1,2", "more than three fields"},
      {",EA,1", "empty product code"},
      {"A1,,1", "empty unit"},
      {"A1, ,1", "empty unit"},
      {"A1,EA,x3", "the quantity does not begin with a digit"},
      // A quantity of 0 adds nothing, and the store would show it added.
      {"A1,EA,0", "the quantity is 0"},
      {"A1,EA,000", "the quantity is 0"},
      {"A1,EA, 0x", "the quantity is 0"},
      // Digits and letters that a GS1 reading could take apart are not GS1 without a sign of it.
      {"10D9T", no_comma},
      {"1012345", no_comma},
      // A GTIN's length but a wrong check digit: not a GTIN.
      {"9520123456781", no_comma},
      {"]d1hello", no_comma},
  };
  for (const auto& c : cases) {
    const Scan scan = read_scan(c.scan, '^', kYear);
    const auto* refused = std::get_if<Refused>(&scan);
    ASSERT_NE(refused, nullptr) << c.scan << " (variant " << scan.index() << ")";
    EXPECT_EQ(refused->reason, c.reason) << c.scan;
  }
  for (const std::string blank : {"", "   ", "\t\r\n", "\xC2\xA0\xE3\x80\x80"}) {
    EXPECT_TRUE(std::holds_alternative<Empty>(read_scan(blank, '^', kYear))) << '"' << blank << '"';
  }
}

TEST(Scan, ClassifiesBySignsOfABarcode) {
  // Which reader each text reaches: the variant says it (1 barcode, 2 unreadable barcode).
  struct Case {
    std::string scan;
    char substitute;
    std::size_t variant;
  };
  const std::vector<Case> cases{
      {"0109520123456788", '\0', 1},                 // a GTIN field, no separator needed
      {"0109520123456788" "10LOT1", '\0', 1},        // "01" and 14 digits
      {"10LOT1\x1d" "0109520123456788", '\0', 1},    // a digit and a GS
      {"10LOT1~0109520123456788", '~', 1},           // a digit and the substitute
      {"10LOT1~0109520123456788", '\0', 3},          // no substitute set: a text without comma
      {"0109520123456788\x1d" "10A,B", '\0', 1},     // a real GS wins over the comma
      {"010952012345678810AB,C", '\0', 1},           // so does "01" and a GTIN with its check digit
      {"0109520123456788^10A,B", '^', 1},            // ...and then the substitute is GS
      {"0109520123456789^10A,B", '^', 0},            // without the check digit the substitute is no GS: a line
      {"0109520123456789" "10AB,C", '\0', 0},        // nor is a comma: a line
      {"5901234123457\n ", '\0', 1},                // blanks at the end in any order go
      {"5901234123457 \r\n\t", '\0', 1},
      {"+A99912345670/$+SER1 \r\n ", '\0', 1},      // but HIBC keeps its space check character
      {"+A99912345670K\n ", '\0', 1},
      {"(01)09520123456788", '\0', 1},
      {"(01)0952012345678", '\0', 2},
      {"+A99912345670K", '\0', 1},
      {"+A99912345670,EA", '\0', 2},                  // "+" makes it HIBC, comma or not
      {"https://id.gs1.org/01/09520123456788", '\0', 1},
      {"https://example.com/", '\0', 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_scan(c.scan, c.substitute, kYear).index(), c.variant) << printable(c.scan);
  }
}

TEST(Scan, KeepsTheScanAsReadAndGivesCompactJson) {
  const std::string text = "]d201095201234567881726063010LOT1\x1d" "21SER1";
  const auto data = std::get<BarcodeData>(read_scan(text, '\0', kYear));
  EXPECT_EQ(data.text, text);
  EXPECT_EQ(to_json(data),
            R"({"key":"09520123456788","scheme":"gs1","gtin":"09520123456788","lot":"LOT1","serial":"SER1",)"
            R"("expiry":"2026-06-30"})");

  const auto hibc = std::get<BarcodeData>(read_scan("+A99912345670/$$8123260630LOT1T", '\0', kYear));
  const auto json = boost::json::parse(to_json(hibc)).as_object();
  EXPECT_EQ(json.at("key"), "+A99912345670");
  EXPECT_EQ(json.at("scheme"), "hibc");
  EXPECT_EQ(json.at("quantity"), 12);
  EXPECT_EQ(json.at("product"), "A999 1234567 0");
  EXPECT_FALSE(json.contains("gtin"));
  EXPECT_FALSE(json.contains("serial"));
}

TEST(Scan, ReadsTheSameFromManyThreads) {
  // Each thread has its own GS1 engine context; readings must not bleed into one another.
  const std::vector<std::pair<std::string, std::string>> scans{
      {"]d201095201234567881726063010LOT1\x1d" "21SER1", "LOT1"},
      {"(01)19520123456785(10)OTHER", "OTHER"},
      {"https://id.gs1.org/01/00000095201238/10/THIRD", "THIRD"},
  };
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const auto& [scan, lot] = scans[(i + t) % scans.size()];
        const Scan read = read_scan(scan, '\0', kYear);
        const auto* data = std::get_if<BarcodeData>(&read);
        if (data == nullptr || data->lot != lot) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kestrion::barcodes
