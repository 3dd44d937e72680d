// HIBC Supplier Labeling scans: the primary and secondary formats, the check character, the link
// between two symbols. The check characters are worked out by hand (modulo 43) for the test.
#include "barcodes/hibc.hpp"
#include "barcodes/scan.hpp"
#include "fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion::barcodes {
namespace {

using testing::expect_fields;
using testing::Fields;
using testing::unreadable_reason;

using testing::kYear;
const std::string kKey = "+A99912345670";

TEST(Hibc, ReadsPrimaryAndSecondaryFormats) {
  struct Case {
    std::string scan;
    Fields want;
  };
  const std::vector<Case> cases{
      // Primary data alone: labeler A999, product 1234567, unit of measure 0, check K.
      {"+A99912345670K", {kKey}},
      {"+a99912345670k", {kKey}},
      {"]C0+A99912345670K", {kKey}},
      {"]d1+A99912345670K", {kKey}},
      {"]Q1+A99912345670K", {kKey}},
      {"]A0+A99912345670K", {kKey}},
      {"+A123BJC5D6E71G", {"+A123BJC5D6E71"}},
      // Primary and secondary in one symbol, "/" between, one check character: every date format.
      {"+A99912345670/$LOT12", {kKey, {}, "LOT1"}},
      {"+A99912345670/$$0626LOT1C", {kKey, {}, "LOT1", {}, "2026-06-30"}},         // MMYY: the month's end
      {"+A99912345670/$$2063026LOT1H", {kKey, {}, "LOT1", {}, "2026-06-30"}},      // MMDDYY
      {"+A99912345670/$$3260630LOT1I", {kKey, {}, "LOT1", {}, "2026-06-30"}},      // YYMMDD
      {"+A99912345670/$$3280229LOT1O", {kKey, {}, "LOT1", {}, "2028-02-29"}},      // a leap day
      {"+A99912345670/$$426063014LOT1O", {kKey, {}, "LOT1", {}, "2026-06-30"}},    // YYMMDDHH
      {"+A99912345670/$$526181LOT1L", {kKey, {}, "LOT1", {}, "2026-06-30"}},       // YYJJJ
      {"+A99912345670/$$62618114LOT1R", {kKey, {}, "LOT1", {}, "2026-06-30"}},     // YYJJJHH
      {"+A99912345670/$$7LOT15", {kKey, {}, "LOT1"}},                              // no date
      {"+A99912345670/26181LOT1O", {kKey, {}, "LOT1", {}, "2026-06-30"}},          // the old Julian form
      {"+A123BJC5D6E71/$$52001510X3C", {"+A123BJC5D6E71", {}, "10X3", {}, "2020-01-15"}},
      // Quantities: two digits after $$8, five after $$9, with or without a date.
      {"+A99912345670/$$8123260630LOT1T", {kKey, {}, "LOT1", {}, "2026-06-30", 12}},
      {"+A99912345670/$$812LOT19", {kKey, {}, "LOT1", {}, {}, 12}},
      {"+A99912345670/$$900120LOT1A", {kKey, {}, "LOT1", {}, {}, 120}},
      {"+A99912345670/$$9001203260630LOT1U", {kKey, {}, "LOT1", {}, "2026-06-30", 120}},
      // Serial numbers: "$+", "$$+" with a date, and the supplemental "/S"; a space as check character.
      {"+A99912345670/$+SER1 ", {kKey, {}, {}, "SER1"}},
      // The scanner's suffix after it: CR, LF, tabs and more spaces, in any order.
      {"+A99912345670/$+SER1 \r\n", {kKey, {}, {}, "SER1"}},
      {"+A99912345670/$+SER1 \n ", {kKey, {}, {}, "SER1"}},
      {"+A99912345670K\n \t ", {kKey}},
      {"+A99912345670/$$+3260630SER1B", {kKey, {}, {}, "SER1", "2026-06-30"}},
      {"+A99912345670/$LOT1/SSER1/16D20250101/14D20260630U", {kKey, {}, "LOT1", "SER1", "2026-06-30"}},
  };
  for (const auto& c : cases) expect_fields(read_scan(c.scan, '\0', kYear), c.want, "hibc", c.scan);
}

TEST(Hibc, RefusesBrokenSymbols) {
  struct Case {
    std::string scan;
    std::string reason_part;
  };
  const std::vector<Case> cases{
      {"+A99912345670L", "wrong check character \"L\" (the data gives \"K\")"},
      {"+A99912345670/$+SER1", "wrong check character"},  // the space check character lost
      {"+A99912345670/$+SER1\n ", "wrong check character"},  // a space after the line end is not it
      {"+A99912345670/$$3260230LOT1E", "the expiry date does not exist"},
      {"+A99912345670/$$3251301LOT1D", "the expiry date does not exist"},
      {"+A99912345670/$LOT1/X12Z", "unknown supplemental field \"/X12\""},
      {"+A12345678901234567890123I", "longer than 18"},
      {"+/A99912345670H", "provider barcode"},
      {"+A999_1", "cannot be in an HIBC barcode"},
  };
  for (const auto& c : cases) {
    const std::string reason = unreadable_reason(read_scan(c.scan, '\0', kYear));
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.scan << " -> " << reason;
  }
}

TEST(Hibc, JoinsASeparateSecondaryOnlyToItsPrimary) {
  const auto primary = std::get<BarcodeData>(read_hibc("+A99912345670K", kYear));
  EXPECT_EQ(primary.link, 'K');
  EXPECT_EQ(primary.product, "A999 1234567 0");

  // Link K: the primary's check character. The secondary alone names no product.
  const auto secondary = std::get<BarcodeData>(read_hibc("+$$3260630LOT1KJ", kYear));
  EXPECT_EQ(secondary.key, "");
  EXPECT_EQ(secondary.link, 'K');
  EXPECT_EQ(secondary.lot, "LOT1");
  EXPECT_EQ(secondary.expiry, "2026-06-30");

  auto joined = join_hibc(primary, secondary);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  EXPECT_EQ(joined->key, kKey);
  EXPECT_EQ(joined->product, "A999 1234567 0");
  EXPECT_EQ(joined->lot, "LOT1");
  EXPECT_EQ(joined->expiry, "2026-06-30");
  EXPECT_FALSE(joined->link);

  const auto other = std::get<BarcodeData>(read_hibc("+$$3260630LOT1XW", kYear));
  auto refused = join_hibc(primary, other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "HIBC: the secondary's link character \"X\" is not the primary's check character \"K\"");

  // Two primaries, or the pair the wrong way round, are no pair.
  EXPECT_FALSE(join_hibc(primary, primary).ok());
  EXPECT_FALSE(join_hibc(secondary, primary).ok());
}

}  // namespace
}  // namespace kestrion::barcodes
