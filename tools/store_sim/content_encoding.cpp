// gzip, zlib and raw DEFLATE with zlib, brotli with libbrotlienc, and the Accept-Encoding check.
#include "store_sim/content_encoding.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace kestrion::store_sim {
namespace {

// windowBits selects the wrapper: 16+MAX_WBITS writes gzip, MAX_WBITS zlib, -MAX_WBITS raw DEFLATE.
std::string compress(std::string_view data, int window_bits) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  // The bound is asked for after deflateInit2 because it depends on the stream's settings. Room
  // for the whole result is what lets a single deflate call with Z_FINISH complete without an
  // output loop.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  // zlib's input pointer is not const by default, hence the const_cast; deflate only reads through
  // it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // The length is saved before deflateEnd releases the stream, and the stream is released before
  // the result is checked, so the throw below does not leak zlib's state.
  const auto written = zs.total_out;
  deflateEnd(&zs);
  // Only Z_STREAM_END means that all input was consumed and the trailer written; Z_OK would mean
  // that the output space ran out first.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(written);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, so bytes above 127 must pass through
  // unsigned char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string gzip_compress(std::string_view data) { return compress(data, 16 + MAX_WBITS); }

std::string zlib_compress(std::string_view data) { return compress(data, MAX_WBITS); }

std::string deflate_compress(std::string_view data) { return compress(data, -MAX_WBITS); }

std::string brotli_compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // final resize uses.
  std::size_t size = out.size();
  // Quality 5 is about what servers use for pages made on the fly.
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// An entry naming the coding decides at once, wherever it stands; "*" is only remembered and
// applies when the list ends without such an entry. With "*;q=0, br", br is admitted and gzip
// refused. An empty header admits nothing.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
  const std::string wanted = lower(coding);
  bool star = false;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view item = trim(accept_encoding.substr(0, comma));
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    std::string_view params;
    if (const auto semi = item.find(';'); semi != std::string_view::npos) {
      params = trim(item.substr(semi + 1));
      item = trim(item.substr(0, semi));
    }
    // "q=0", "q=0.0", "q=0.000" refuse the coding.
    bool refused = false;
    // A parameter shorter than "q=" plus one character, or one that is not a q value, leaves the
    // coding admitted.
    if (params.size() >= 3 && lower(params.substr(0, 2)) == "q=") {
      const std::string_view q = params.substr(2);
      // Refused when nothing but zeros and dots follows "q=": "0.5" contains a 5, so it still
      // admits the coding.
      refused = q.find_first_not_of("0.") == std::string_view::npos;
    }
    const std::string name = lower(item);
    if (name == wanted) return !refused;
    if (name == "*") star = !refused;
  }
  return star;
}

}  // namespace kestrion::store_sim
