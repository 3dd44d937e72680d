// Response bodies: gzip, raw DEFLATE and the Content-Encoding choice.
#include "quiet.hpp"
#include "store/inflate.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace store = kestrion::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: (void)store::gunzip(body); break;
    case 1: (void)store::inflate_raw(body); break;
    default: {
      auto decoded = store::decode_content(body, (data[0] & 4) ? "gzip" : "deflate");
      (void)decoded;
    }
  }
  return 0;
}
