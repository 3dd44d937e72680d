// Brotli decoding of response bodies, on libbrotlidec.
#include "store/content_decoding.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace kestrion::store {
namespace {

// Decompresses a complete in-memory Brotli body into one string, growing the output until the
// stream ends or fails. This deleter lets a unique_ptr release the decoder state on success and
// error alike.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

app::Result<std::string> decode_brotli(std::string_view data) {
  constexpr std::string_view what = "Failed to decompress br body";
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return app::Error::chain(what, "cannot start the decoder");

  // The added 1024 keeps the buffer non-empty for an empty body, so doubling can always enlarge
  // it; 100 bytes start at 1424, then 2848.
  std::string out(data.size() * 4 + 1024, '\0');
  std::size_t produced = 0;
  std::size_t available_in = data.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - produced;
    // Taken anew on each pass, since resize may have moved the storage.
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    // The call advances next_in and lowers available_in, so the next pass resumes where this one
    // stopped.
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The first call already had the whole body, so a request for more means it was cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return app::Error::chain(what, "unexpected end of compressed data");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return app::Error::chain(what, "corrupt compressed data");
    }
  }
}

}  // namespace kestrion::store
