// gzip, zlib and raw DEFLATE decoding of response bodies, on zlib; the Content-Encoding dispatch.
// Not libcurl's own decoding: the Windows libcurl has no brotli, and a body that does not decode
// must fail with the station's own message after the transfer, not as a transfer error.
#include "store/content_decoding.hpp"

#include <zlib.h>

#include <climits>

namespace kestrion::store {
namespace {

app::Result<std::string> run_inflate(std::string_view data, int window_bits, std::string_view what) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return app::Error::chain(what, "cannot start the decoder");
  std::string out;
  out.resize(data.size() * 4 + 1024);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t consumed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    std::size_t in_chunk = std::min<std::size_t>(data.size() - consumed, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
    stream.avail_in = static_cast<uInt>(in_chunk);
    if (stream.total_out >= out.size()) out.resize(out.size() * 2);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - stream.total_out, UINT_MAX));
    status = inflate(&stream, Z_NO_FLUSH);
    consumed += in_chunk - stream.avail_in;
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && consumed == data.size() && stream.avail_out != 0) {
      inflateEnd(&stream);
      return app::Error::chain(what, "unexpected end of compressed data");
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      std::string reason = stream.msg ? stream.msg : "corrupt compressed data";
      inflateEnd(&stream);
      return app::Error::chain(what, reason);
    }
  }
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

}  // namespace

app::Result<std::string> gunzip(std::string_view data) {
  return run_inflate(data, 16 + MAX_WBITS, "Failed to decompress gzip body");
}

app::Result<std::string> inflate_deflate(std::string_view data) {
  constexpr std::string_view what = "Failed to decompress deflate body";
  // A zlib stream opens with a two-byte header: method 8, a window of at most 32 KiB, and a
  // check making the pair a multiple of 31. Raw DEFLATE rarely looks like that by chance, so a
  // body with that header that still fails as zlib gets one more try as raw DEFLATE.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  bool zlib_header = data.size() >= 2 && (byte(0) & 0x0F) == 8 && (byte(0) >> 4) <= 7 &&
                     ((byte(0) << 8) | byte(1)) % 31 == 0;
  if (!zlib_header) return run_inflate(data, -MAX_WBITS, what);
  auto zlib = run_inflate(data, MAX_WBITS, what);
  if (zlib) return zlib;
  auto raw = run_inflate(data, -MAX_WBITS, what);
  return raw ? raw : zlib;
}

app::Result<std::string> decode_content(std::string_view body, std::string_view content_encoding) {
  if (content_encoding == "gzip") return gunzip(body);
  if (content_encoding == "deflate") return inflate_deflate(body);
  if (content_encoding == "br") return decode_brotli(body);
  return std::string(body);
}

}  // namespace kestrion::store
