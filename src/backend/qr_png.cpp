// QR encoding (qrcodegen) and PNG writing (libpng) into memory.
#include "backend/qr_png.hpp"

#include <png.h>
#include <qrcodegen.hpp>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace kestrion::backend {
namespace {

struct PngSink {
  std::string bytes;
};

void png_write_to_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.append(reinterpret_cast<const char*>(data), length);
}

void png_flush_nothing(png_structp) {}

// libpng reports failures by longjmp: nothing in this function may need a destructor, and the
// row pointers live in the caller's storage.
bool write_png_rows(png_structp png, png_infop info, PngSink* sink, png_bytepp rows, int side) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, png_write_to_sink, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Each module row repeats 8 times: the Up filter turns the repeats into zero rows and the rest
  // is long runs, which run-length deflate packs about 4x faster than the default strategy at
  // nearly the same size (about 700 bytes for a version 1 code).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

app::Result<QrSymbol> encode_qr(std::string_view text) {
  try {
    std::string owned(text);
    // encodeText would raise the level when it fits for free: encodeSegments with boostEcl=false
    // keeps level M exactly.
    auto segments = qrcodegen::QrSegment::makeSegments(owned.c_str());
    if (owned.find('\0') != std::string::npos) {
      // makeSegments reads a C string; a text with NUL bytes goes in one byte segment.
      std::vector<std::uint8_t> data(owned.begin(), owned.end());
      segments = {qrcodegen::QrSegment::makeBytes(data)};
    }
    auto qr = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
                                                qrcodegen::QrCode::MAX_VERSION, -1, false);
    QrSymbol symbol;
    symbol.size = qr.getSize();
    symbol.version = qr.getVersion();
    symbol.dark.resize(static_cast<std::size_t>(symbol.size) * symbol.size);
    for (int y = 0; y < symbol.size; ++y) {
      for (int x = 0; x < symbol.size; ++x) symbol.dark[static_cast<std::size_t>(y) * symbol.size + x] = qr.getModule(x, y);
    }
    return symbol;
  } catch (const qrcodegen::data_too_long&) {
    return app::Error{"text too long for a QR code (" + std::to_string(text.size()) + " bytes)"};
  } catch (const std::exception& e) {
    return app::Error{std::string("QR encoding failed: ") + e.what()};
  }
}

std::vector<unsigned char> render_pixels(const QrSymbol& symbol, int& side) {
  const int modules = symbol.size + 2 * kQuietZoneModules;
  side = modules * kPixelsPerModule;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < symbol.size; ++y) {
    // Build one pixel row of this module row, then copy it 8 times.
    auto* first = pixels.data() + static_cast<std::size_t>((y + kQuietZoneModules) * kPixelsPerModule) * side;
    for (int x = 0; x < symbol.size; ++x) {
      if (symbol.module(x, y)) std::memset(first + (x + kQuietZoneModules) * kPixelsPerModule, 0, kPixelsPerModule);
    }
    for (int r = 1; r < kPixelsPerModule; ++r) std::memcpy(first + static_cast<std::size_t>(r) * side, first, side);
  }
  return pixels;
}

app::Result<std::string> encode_png(const std::vector<unsigned char>& pixels, int side) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return app::Error{"PNG encoder could not be created"};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return app::Error{"PNG encoder could not be created"};
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(side));
  for (int y = 0; y < side; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + static_cast<std::size_t>(y) * side);
  PngSink sink;
  sink.bytes.reserve(1024);
  bool ok = write_png_rows(png, info, &sink, rows.data(), side);
  png_destroy_write_struct(&png, &info);
  if (!ok) return app::Error{"PNG encoding failed"};
  return std::move(sink.bytes);
}

app::Result<std::string> qr_png(std::string_view text) {
  auto symbol = encode_qr(text);
  if (!symbol) return symbol.error();
  int side = 0;
  auto pixels = render_pixels(*symbol, side);
  return encode_png(pixels, side);
}

}  // namespace kestrion::backend
