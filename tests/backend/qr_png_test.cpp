// QR symbols at level M and their PNG form, checked by an independent decoder.
#include "backend/qr_png.hpp"

#include "decode_qr.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/child_process.hpp"

namespace kestrion::backend {
namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// The error-correction level from the first copy of the format bits (modules (0,8) and (1,8)
// hold bits 14 and 13 after masking with 101010000010010): M reads as dark, light.
char ecc_level(const QrSymbol& s) {
  const bool b14 = s.module(0, 8), b13 = s.module(1, 8);
  if (b14 && !b13) return 'M';
  if (b14 && b13) return 'L';
  if (!b14 && b13) return 'Q';
  return 'H';
}

TEST(QrPng, LevelIsMediumNeverRaised) {
  // These short texts would fit at level H, which an encoder that raises levels would pick.
  for (const char* text : {"A1,EA,1", "B2,CS,1", "x", "84-1008EA,EA,1"}) {
    auto symbol = encode_qr(text);
    ASSERT_TRUE(symbol.ok()) << text;
    EXPECT_EQ(ecc_level(*symbol), 'M') << text;
    EXPECT_EQ(symbol->version, 1) << text;
    EXPECT_EQ(symbol->size, 21) << text;
  }
}

TEST(QrPng, SmallestVersionThatHoldsTheText) {
  // Byte-mode capacity at level M: version 1 holds 14 bytes, version 2 holds 26.
  EXPECT_EQ(encode_qr(std::string(14, 'a'))->version, 1);
  EXPECT_EQ(encode_qr(std::string(15, 'a'))->version, 2);
  EXPECT_EQ(encode_qr(std::string(26, 'a'))->version, 2);
  EXPECT_EQ(encode_qr(std::string(27, 'a'))->version, 3);
  EXPECT_EQ(encode_qr(std::string(2331, 'a'))->version, 40);
}

TEST(QrPng, TextTooLongIsAnError) {
  auto symbol = encode_qr(std::string(2332, 'a'));
  ASSERT_FALSE(symbol.ok());
  EXPECT_NE(symbol.error().message.find("too long"), std::string::npos);
}

TEST(QrPng, PngIsEightBitGreyWithQuietZone) {
  auto symbol = encode_qr("84-1008EA,EA,1");
  ASSERT_TRUE(symbol.ok());
  int side = 0;
  auto pixels = render_pixels(*symbol, side);
  EXPECT_EQ(side, 232);
  // Quiet zone: the first 32 rows and columns are white; the finder's corner module is black.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(pixels[static_cast<std::size_t>(i) * side + 100], 255);
    EXPECT_EQ(pixels[static_cast<std::size_t>(100) * side + i], 255);
  }
  for (int y = 32; y < 40; ++y)
    for (int x = 32; x < 40; ++x) EXPECT_EQ(pixels[static_cast<std::size_t>(y) * side + x], 0);
  EXPECT_EQ(pixels[static_cast<std::size_t>(32) * side + 31], 255);

  auto png = encode_png(pixels, side);
  ASSERT_TRUE(png.ok());
  const std::string& b = *png;
  ASSERT_GT(b.size(), 33u);
  EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(b.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(b, 16), 232u);  // width
  EXPECT_EQ(be32(b, 20), 232u);  // height
  EXPECT_EQ(b[24], 8);           // bit depth
  EXPECT_EQ(b[25], 0);           // colour type: greyscale, no alpha, no palette
  EXPECT_EQ(b[28], 0);           // not interlaced
}

TEST(QrPng, ImageSideGrowsWithTheVersion) {
  auto symbol = encode_qr(std::string(15, 'a'));  // version 2: 25 modules
  int side = 0;
  render_pixels(*symbol, side);
  EXPECT_EQ(side, (25 + 8) * 8);
}

TEST(QrPng, DecoderReadsBackEveryText) {
  test::TempDir dir;
  const char* texts[] = {"84-1008EA,EA,1", "A1,EA,1", " A1, EA,1", "B2,,1", "ÄÖ-ünïcode,Box,1",
                         "a very long product code that needs a bigger symbol 0123456789,CASE,1"};
  int n = 0;
  for (const char* text : texts) {
    auto png = qr_png(text);
    ASSERT_TRUE(png.ok()) << text;
    auto path = dir.path() / ("q" + std::to_string(n++) + ".png");
    test::write_file(path, *png);
    EXPECT_EQ(test::zbar_decode(path), std::optional<std::string>(text)) << text;
  }
}

}  // namespace
}  // namespace kestrion::backend
