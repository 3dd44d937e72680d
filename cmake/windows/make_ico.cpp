// Build-machine tool: turns the drawn icon (any PNG) into a Windows .ico holding square images of
// 256, 48, 32 and 16 pixels, each stored as PNG (understood by Windows since Vista).
// Usage: make_ico <in.png> <out.ico>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

// Decodes one PNG, resamples it to each listed size, encodes each result as PNG again and packs
// them behind an icon directory. The pixels are 8-bit RGBA in rows without padding, four bytes
// each, and reading, scaling and encoding all index them that way. The whole icon is built in
// memory before the output is opened, so a failed read or encoding leaves an existing output file
// as it was.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

bool read_png(const char* path, Image& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Must be set before PNG_IMAGE_SIZE, which derives the buffer size from it. libpng converts
  // grey, palette or opaque input to this one layout.
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

// Fits the picture into a size x size square (aspect kept, centred, transparent margins) by
// averaging the source pixels under each target pixel, weighted by alpha so that transparent
// pixels lend no colour to the edges.
Image fit_square(const Image& src, int size) {
  Image dst{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  // Source pixels per target pixel, set by the longer side. A 512x256 picture at size 16 gives
  // scale 32, off_x 0 and off_y (16 - 8) / 2 = 4, so it fills rows 4 to 11.
  const double scale = static_cast<double>(std::max(src.width, src.height)) / size;
  const double off_x = (size - src.width / scale) / 2;
  const double off_y = (size - src.height / scale) / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The target pixel's footprint in source coordinates; in the margins it lies partly or
      // wholly outside the picture. In the 512x256 example, target row 4 covers source rows 0 to
      // 32.
      const double sx0 = (x - off_x) * scale, sx1 = (x + 1 - off_x) * scale;
      const double sy0 = (y - off_y) * scale, sy1 = (y + 1 - off_y) * scale;
      double sum[4] = {0, 0, 0, 0}, area = 0;
      // The + 1 takes in a last row that is only partly covered. When the footprint ends exactly
      // on a border, such as 32, row 32 is visited too, but its overlap is 0 and it is skipped.
      for (int sy = std::max(0, static_cast<int>(sy0)); sy < std::min(src.height, static_cast<int>(sy1) + 1); ++sy) {
        const double h = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
        if (h <= 0) continue;
        for (int sx = std::max(0, static_cast<int>(sx0)); sx < std::min(src.width, static_cast<int>(sx1) + 1); ++sx) {
          const double w = std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0);
          if (w <= 0) continue;
          const std::uint8_t* p = &src.rgba[(static_cast<std::size_t>(sy) * src.width + sx) * 4];
          const double weight = w * h, alpha = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * alpha * weight;
          sum[3] += alpha * weight;
          area += weight;
        }
      }
      // Leaves the pixel at its initial transparent zero and keeps the division by sum[3] below
      // from dividing by zero.
      if (area <= 0 || sum[3] <= 0) continue;
      std::uint8_t* q = &dst.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      // Dividing by the alpha sum undoes the weighting: a footprint half opaque red, half
      // transparent sums to 127.5 red and 0.5 alpha, which gives red 255 with alpha 128, not a
      // darkened red.
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::clamp(sum[c] / sum[3] + 0.5, 0.0, 255.0));
      // Pixels only partly covered by the picture count the uncovered part as transparent.
      const double full = (sx1 - sx0) * (sy1 - sy0);
      q[3] = static_cast<std::uint8_t>(std::clamp(sum[3] / full * 255.0 + 0.5, 0.0, 255.0));
    }
  }
  return dst;
}

bool encode_png(const Image& img, std::vector<std::uint8_t>& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer given, this call only reports the size needed; the second call does the
  // writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.rgba.data(), 0, nullptr)) return false;
  out.resize(size);
  return png_image_write_to_memory(&image, out.data(), &size, 0, img.rgba.data(), 0, nullptr) != 0;
}

// Appends the low byte first whatever the build machine's byte order, as the icon format requires:
// 0x0120 becomes 20 01.
void put16(std::vector<std::uint8_t>& v, unsigned x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_ico <in.png> <out.ico>\n";
    return 2;
  }
  Image src;
  if (!read_png(argv[1], src)) {
    std::cerr << "make_ico: cannot read " << argv[1] << "\n";
    return 1;
  }
  // Entry i of pngs belongs to entry i here; the directory loop relies on that pairing.
  const int sizes[] = {256, 48, 32, 16};
  std::vector<std::vector<std::uint8_t>> pngs;
  for (int size : sizes) {
    std::vector<std::uint8_t> data;
    if (!encode_png(fit_square(src, size), data)) {
      std::cerr << "make_ico: cannot encode the " << size << " px image\n";
      return 1;
    }
    pngs.push_back(std::move(data));
  }

  std::vector<std::uint8_t> ico;
  put16(ico, 0);  // reserved
  put16(ico, 1);  // type: icon
  put16(ico, static_cast<unsigned>(pngs.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 4 = 70.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * pngs.size());
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    ico.push_back(static_cast<std::uint8_t>(sizes[i] % 256));  // 0 means 256
    ico.push_back(static_cast<std::uint8_t>(sizes[i] % 256));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, static_cast<std::uint32_t>(pngs[i].size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  // Must keep the order of the directory loop, because the offsets written there are running
  // totals of these sizes.
  for (const auto& data : pngs) ico.insert(ico.end(), data.begin(), data.end());

  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  // A failed open or write leaves the stream in a failed state, so this one check after flushing
  // covers both.
  if (!out.flush()) {
    std::cerr << "make_ico: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
