// Response bodies: gzip, deflate (zlib or raw), brotli and the Content-Encoding choice.
#include "quiet.hpp"
#include "store/content_decoding.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace store = kestrion::store;

// The first byte picks the decoder and the rest is the body. Results are dropped, so errors count
// as normal outcomes and only a crash or a sanitizer report fails a run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: (void)store::gunzip(body); break;
    case 1: (void)store::inflate_deflate(body); break;
    case 2: (void)store::decode_brotli(body); break;
    default: {
      static constexpr const char* kNames[] = {"gzip", "deflate", "br", "identity"};
      // Bits 2 and 3 pick the name: 0x07 gives 7 % 4 = 3, hence this branch, then 7 >> 2 = 1,
      // "deflate".
      auto decoded = store::decode_content(body, kNames[(data[0] >> 2) % 4]);
      (void)decoded;
    }
  }
  return 0;
}
