// GS1 scans in every form a wedge scanner types them, and the ones that must not be read.
#include "barcodes/scan.hpp"
#include "fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion::barcodes {
namespace {

using testing::expect_fields;
using testing::Fields;
using testing::printable;
using testing::unreadable_reason;

using testing::kYear;
// GS1's example company prefix 952; these GTINs' check digits are computed for the test.
const std::string kGtin = "09520123456788";

// GS1's sliding window around the year the scan is read in: 51 or more years ahead goes back a
// century, 50 or more behind goes forward one.
TEST(Gs1, PlacesTwoDigitYearsAroundTheYearOfTheScan) {
  struct Case {
    int this_year;
    std::string yy, year;
  };
  const std::vector<Case> cases{
      {2026, "26", "2026"}, {2026, "76", "2076"}, {2026, "77", "1977"}, {2026, "99", "1999"}, {2026, "00", "2000"},
      {2080, "30", "2130"}, {2080, "31", "2031"}, {2080, "99", "2099"}, {2049, "00", "2000"}, {2050, "00", "2100"},
  };
  for (const auto& c : cases) {
    expect_fields(read_scan("(01)" + kGtin + "(17)" + c.yy + "0101", '\0', c.this_year),
                  {kGtin, {}, {}, {}, c.year + "-01-01"}, "gs1", c.yy + " in " + std::to_string(c.this_year));
  }
}

TEST(Gs1, ReadsEveryFormAndSeparator) {
  struct Case {
    std::string scan;
    char substitute;
    Fields want;
  };
  const std::vector<Case> cases{
      // Bare GTINs: 8, 12, 13 and 14 digits; GTIN-13 and its 14-digit padding are one key.
      {"95201238", '\0', {"00000095201238"}},
      {"952012345672", '\0', {"00952012345672"}},
      {"9520123456788", '\0', {kGtin}},
      {"09520123456788", '\0', {kGtin}},
      {"19520123456785", '\0', {"19520123456785"}},
      {"]E09520123456788", '\0', {kGtin}},
      {"]E495201238", '\0', {"00000095201238"}},
      // GS1 DataMatrix with GS after the variable-length lot; the same without the identifier.
      {"]d201" + kGtin + "1726063010LOT1\x1d" "21SER1", '\0', {kGtin, {}, "LOT1", "SER1", "2026-06-30"}},
      {"01" + kGtin + "1726063010LOT1\x1d" "21SER1", '\0', {kGtin, {}, "LOT1", "SER1", "2026-06-30"}},
      // A trailing GS, as some scanners send it.
      {"]d201" + kGtin + "10LOT1\x1d", '\0', {kGtin, {}, "LOT1"}},
      // The buyer's substitute for GS, with and without the identifier.
      {"]d201" + kGtin + "10LOT1~21SER1", '~', {kGtin, {}, "LOT1", "SER1"}},
      {"01" + kGtin + "10LOT1^21SER1", '^', {kGtin, {}, "LOT1", "SER1"}},
      // No separator needed: every field before the last has a fixed length (01, 11, 17).
      {"]C101" + kGtin + "112501011727020010LOT1", '\0', {kGtin, {}, "LOT1", {}, "2027-02-28"}},
      {"01" + kGtin + "112501011727020010LOT1", '\0', {kGtin, {}, "LOT1", {}, "2027-02-28"}},
      // Day 00: the month's last day, leap years included.
      {"(01)" + kGtin + "(17)280200", '\0', {kGtin, {}, {}, {}, "2028-02-29"}},
      // Two-digit years: up to 50 years ahead of this year, else (51 or more ahead) the century
      // before; 50 or more behind is the next century.
      {"(01)" + kGtin + "(17)750101", '\0', {kGtin, {}, {}, {}, "2075-01-01"}},
      {"(01)" + kGtin + "(17)760101", '\0', {kGtin, {}, {}, {}, "2076-01-01"}},
      {"(01)" + kGtin + "(17)770101", '\0', {kGtin, {}, {}, {}, "1977-01-01"}},
      // Counts: AI 30 with the GTIN, AI 37 with the contained items' GTIN (02) in a logistic unit.
      {"]C101" + kGtin + "3012", '\0', {kGtin, {}, {}, {}, {}, 12}},
      {"(00)095201230000000011(02)" + kGtin + "(37)24", '\0', {kGtin, kGtin, {}, {}, {}, 24}},
      // The other GS1 symbologies' identifiers: DataBar / composite, QR, DotCode.
      {"]e001" + kGtin + "1726063010LOT1", '\0', {kGtin, {}, "LOT1", {}, "2026-06-30"}},
      {"]Q301" + kGtin + "10LOT1\x1d" "21SER1", '\0', {kGtin, {}, "LOT1", "SER1"}},
      {"]J101" + kGtin + "21SER1", '\0', {kGtin, {}, {}, "SER1"}},
      // The bracketed element string, as typed from the label's text.
      {"(01)" + kGtin + "(17)260630(10)LOT1(21)SER1", '\0', {kGtin, {}, "LOT1", "SER1", "2026-06-30"}},
      // GS1 Digital Link: GS1's resolver or any company domain; AIs in the path and in the query.
      {"https://id.gs1.org/01/" + kGtin + "/10/LOT1/21/SER1?17=260630", '\0',
       {kGtin, {}, "LOT1", "SER1", "2026-06-30"}},
      {"https://example.com/shop/01/" + kGtin + "/10/LOT1?17=260600&30=5", '\0',
       {kGtin, {}, "LOT1", {}, "2026-06-30", 5}},
      {"HTTP://example.com/01/" + kGtin, '\0', {kGtin}},
      {"]Q1https://id.gs1.org/01/" + kGtin + "/21/SER1", '\0', {kGtin, {}, {}, "SER1"}},
      // Blanks around the scan are not the barcode's, in any order at its end.
      {"  ]d201" + kGtin + "10LOT1\r\n", '\0', {kGtin, {}, "LOT1"}},
      {"01" + kGtin + "10LOT1\n ", '\0', {kGtin, {}, "LOT1"}},
      {"9520123456788 \t\r\n  ", '\0', {kGtin}},
      // "01" and a GTIN with its check digit: GS1 before the comma rule, so a lot may hold a comma.
      {"01" + kGtin + "10AB,C", '\0', {kGtin, {}, "AB,C"}},
      {"01" + kGtin + "17260630" "10A,B,C", '\0', {kGtin, {}, "A,B,C", {}, "2026-06-30"}},
      {"01" + kGtin + "10AB,C^21SER1", '^', {kGtin, {}, "AB,C", "SER1"}},
  };
  for (const auto& c : cases) {
    expect_fields(read_scan(c.scan, c.substitute, kYear), c.want, "gs1", printable(c.scan));
  }
}

TEST(Gs1, RefusesWhatTheEngineFindsWrong) {
  struct Case {
    std::string scan;
    std::string reason_part;
  };
  const std::vector<Case> cases{
      {"]C10109520123456789", "check digit"},
      {"(01)" + kGtin + "(17)260230", "day of the month"},
      {"]d201" + kGtin + "1726023010LOT1", "day of the month"},
      {"]C101" + kGtin + "89ABC", "No known AI"},
      // A variable-length field run into the next with no separator: the count takes the lot's
      // letters, or the lot grows past its 20 characters.
      {"]C101" + kGtin + "301210LOT1", "AI (30)"},
      {"]d201" + kGtin + "10LOT12117SERIAL0000000001", "AI (10)"},
      {"01" + kGtin + "10LOT1^21SER1^99", "AI (99)"},
      {"(00)095201230000000011", "no GTIN"},
      {"https://id.gs1.org/01/9520123456788", "AI (01)"},
      {"https://example.com/01/" + kGtin + "?10=LOT1", "path"},
      {"]E09520123456781", "check digit"},
  };
  for (const auto& c : cases) {
    const std::string reason = unreadable_reason(read_scan(c.scan, '^', kYear));
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << printable(c.scan) << " -> " << reason;
  }
}

}  // namespace
}  // namespace kestrion::barcodes
