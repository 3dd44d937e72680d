// Content-Encoding handling of the cart page: gzip, deflate (zlib or raw), br, and everything else raw.
#include "store/content_decoding.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace kestrion::store {
namespace {

// Compresses with zlib's deflate in the given wrapper (16+15 = gzip, -15 = raw) at `level`.
std::string compress(std::string_view text, int window_bits, int level = Z_BEST_COMPRESSION) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, text.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(DecodeContent, ByExactEncodingName) {
  std::string page = "<html>caf\xC3\xA9 " + std::string(100000, 'x') + "</html>";
  std::string gzip = compress(page, 16 + MAX_WBITS);
  std::string raw = compress(page, -MAX_WBITS);
  std::string zlib_wrapped = compress(page, MAX_WBITS);

  EXPECT_EQ(*decode_content(gzip, "gzip"), page);
  // "deflate" is the zlib format by the HTTP standard, and raw DEFLATE from many servers.
  EXPECT_EQ(*decode_content(zlib_wrapped, "deflate"), page);
  EXPECT_EQ(*decode_content(raw, "deflate"), page);
  // Anything else, letter case included, passes the bytes through untouched.
  for (const char* other : {"", "identity", "GZIP", "x-gzip", "Deflate", "BR", "compress"}) {
    EXPECT_EQ(*decode_content(gzip, other), gzip) << other;
  }
}

// Raw DEFLATE decodes at every level: stored, fixed and dynamic blocks open differently.
TEST(DecodeContent, RawDeflateOfEveryLevel) {
  std::string page = "plain text";
  for (int level = 0; level <= 9; ++level) {
    EXPECT_EQ(*decode_content(compress(page, -MAX_WBITS, level), "deflate"), page) << level;
  }
}

TEST(DecodeContent, BrokenDataFails) {
  std::string gzip = compress("hello world hello world", 16 + MAX_WBITS);
  auto truncated = decode_content(gzip.substr(0, gzip.size() / 2), "gzip");
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().message, "Failed to decompress gzip body: unexpected end of compressed data");
  auto zlib = compress("hello world hello world", MAX_WBITS);
  auto zlib_cut = decode_content(zlib.substr(0, zlib.size() / 2), "deflate");
  ASSERT_FALSE(zlib_cut.ok());
  EXPECT_EQ(zlib_cut.error().message, "Failed to decompress deflate body: unexpected end of compressed data");
  EXPECT_FALSE(decode_content("plain text", "gzip").ok());
  EXPECT_FALSE(decode_content("plain text", "deflate").ok());
  EXPECT_FALSE(decode_content("", "deflate").ok());
  auto br_garbage = decode_content("plain text, not brotli", "br");
  ASSERT_FALSE(br_garbage.ok());
  EXPECT_EQ(br_garbage.error().message.rfind("Failed to decompress br body: ", 0), 0u) << br_garbage.error().message;
  EXPECT_FALSE(decode_content("", "br").ok());
  EXPECT_EQ(*decode_content(compress("", 16 + MAX_WBITS), "gzip"), "");
}

}  // namespace
}  // namespace kestrion::store
