// QR text -> module grid -> 8-bit greyscale PNG bytes. Pure, in memory.
#pragma once

#include "app/errors.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kestrion::backend {

inline constexpr int kPixelsPerModule = 8;
inline constexpr int kQuietZoneModules = 4;

// An encoded symbol: `size` x `size` modules, row-major, true = dark.
struct QrSymbol {
  int size = 0;
  int version = 0;
  std::vector<bool> dark;
  bool module(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x]; }
};

// QR Code model 2 at error-correction level M exactly (never raised), the smallest version that
// holds the text. Fails when the text does not fit any version.
app::Result<QrSymbol> encode_qr(std::string_view text);

// One row of grey bytes per pixel row: 8 x 8 pixels per module, a 4-module white quiet zone,
// dark 0 and light 255. Returns the side length in pixels through `side`.
std::vector<unsigned char> render_pixels(const QrSymbol& symbol, int& side);

// PNG file bytes of the rendered symbol (8-bit greyscale, no alpha, no palette).
app::Result<std::string> encode_png(const std::vector<unsigned char>& pixels, int side);

// encode_qr + render_pixels + encode_png.
app::Result<std::string> qr_png(std::string_view text);

}  // namespace kestrion::backend
