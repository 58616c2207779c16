// The pages the image benchmarks decode: an A4 page at 300 dpi of text-like glyphs, a page of
// short random runs, and a two-plane page block enciphered as the media hold it.
#ifndef ETOVASK_BENCH_IMAGES_PAGES_H_
#define ETOVASK_BENCH_IMAGES_PAGES_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "display/codec/image_encoder.h"

namespace benchpages {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kPageWidth = 2480, kPageHeight = 3508;  // A4 at 300 dpi
constexpr char kKey[] = "bench-image-key!";

struct Raster {
  std::uint32_t width, height;
  std::size_t stride;
  Bytes bits;  // 1 = white
  Raster(std::uint32_t w, std::uint32_t h) : width(w), height(h), stride((w + 31) / 32 * 4), bits(stride * h, 0) {}
  void Set(std::uint32_t x, std::uint32_t y, bool white) {
    std::uint8_t& b = bits[y * stride + x / 8];
    const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (x & 7));
    b = white ? (b | m) : (b & ~m);
  }
};

// A printed page: white paper, lines of 40-pixel glyphs made of a few strokes each.
inline Raster TextPage(unsigned seed) {
  Raster r(kPageWidth, kPageHeight);
  std::fill(r.bits.begin(), r.bits.end(), 0xFF);
  std::mt19937 rng(seed);
  for (std::uint32_t top = 150; top + 48 < kPageHeight - 150; top += 64) {
    for (std::uint32_t left = 150; left + 44 < kPageWidth - 150; left += 48) {
      for (int stroke = 0, n = 3 + static_cast<int>(rng() % 5); stroke < n; ++stroke) {
        const bool across = rng() & 1;
        const std::uint32_t len = 10 + rng() % 30, thick = 3 + rng() % 3;
        const std::uint32_t x0 = left + rng() % (40 - (across ? std::min(len, 39u) : thick));
        const std::uint32_t y0 = top + rng() % (40 - (across ? thick : std::min(len, 39u)));
        for (std::uint32_t i = 0; i < (across ? len : thick); ++i)
          for (std::uint32_t j = 0; j < (across ? thick : len); ++j)
            r.Set(std::min(x0 + i, left + 43), std::min(y0 + j, top + 43), false);
      }
    }
  }
  return r;
}

// Many transitions: short random runs everywhere, so horizontal codes dominate.
inline Raster NoisePage(unsigned seed) {
  Raster r(kPageWidth, kPageHeight);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < kPageHeight; ++y) {
    bool white = true;
    for (std::uint32_t x = 0; x < kPageWidth;) {
      const std::uint32_t run = 1 + rng() % 6;
      for (std::uint32_t k = 0; k < run && x < kPageWidth; ++k, ++x) r.Set(x, y, white);
      white = !white;
    }
  }
  return r;
}

inline Bytes G4Tiff(const Raster& r) {
  return *imageencode::WritePlaneTiff(r.bits.data(), r.width, r.height, r.stride);
}

inline const Bytes& TextTiff() { static const Bytes t = G4Tiff(TextPage(1)); return t; }
inline const Bytes& NoiseTiff() { static const Bytes t = G4Tiff(NoisePage(2)); return t; }

// A two-plane book page: two different texts, so that all four greys occur.
inline const Bytes& PageBuffer() {
  static const Bytes block = [] {
    const Raster a = TextPage(1), b = TextPage(3);
    const std::vector<Bytes> parts = {G4Tiff(a), G4Tiff(b)};
    return *imageencode::EncipherParts(parts, kKey);
  }();
  return block;
}

}  // namespace benchpages

#endif  // ETOVASK_BENCH_IMAGES_PAGES_H_
