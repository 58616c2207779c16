// Group 4 against libtiff as an independent encoder and decoder. libtiff's fax codec codes a 0
// sample as white; our raster holds white as 1, so the two rasters must be exact complements
// within the width.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "display/codec/image_encoder.h"
#include "display/codec/tiff_memory.h"
#include "display/codec/tiff_reader.h"

namespace {

struct Plane {
  std::uint32_t width, height;
  std::size_t stride;
  std::vector<std::uint8_t> bits;  // 1 = white

  Plane(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), stride((w + 31) / 32 * 4), bits(stride * h, 0) {}
  void Paint(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {  // [x0, x1) white
    for (std::uint32_t x = x0; x < x1 && x < width; ++x)
      bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  }
  void Blacken(std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {  // [x0, x1) black
    for (std::uint32_t x = x0; x < x1 && x < width; ++x)
      bits[y * stride + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
  }
  bool White(std::uint32_t y, std::uint32_t x) const {
    return bits[y * stride + x / 8] & (0x80 >> (x & 7));
  }
};

// Text-like and hostile rows mixed: random runs, near-copies of the row above (vertical
// modes), plain rows, a row that starts black, and pixel-by-pixel alternation (a change at every
// pixel, far more than 2000 on wide rows).
Plane MakeImage(std::uint32_t width, std::uint32_t height, unsigned seed) {
  Plane p(width, height);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Row 1 always alternates, so every width above 2000 has a row beyond 2000 changes.
    const int kind = y == 1 ? 2 : static_cast<int>(rng() % 8);
    if (kind == 0) continue;  // all black
    if (kind == 1) { p.Paint(y, 0, width); continue; }
    if (kind == 2) {
      for (std::uint32_t x = y & 1; x < width; x += 2) p.Paint(y, x, x + 1);
      continue;
    }
    if (kind <= 4 && y > 0) {
      // The row above with each change moved by up to 3 pixels.
      bool white = p.White(y - 1, 0);
      std::uint32_t start = 0;
      for (std::uint32_t x = 1; x <= width; ++x) {
        const bool w = x < width && p.White(y - 1, x);
        if (x == width || w != white) {
          std::uint32_t end = x;
          if (x < width) {
            const int shift = static_cast<int>(rng() % 7) - 3;
            end = static_cast<std::uint32_t>(std::clamp<int>(static_cast<int>(x) + shift,
                                                             static_cast<int>(start),
                                                             static_cast<int>(width)));
          }
          if (white) p.Paint(y, start, end);
          start = end;
          white = w;
        }
      }
      continue;
    }
    bool white = kind != 5;  // kind 5 starts black
    for (std::uint32_t x = 0; x < width;) {
      const std::uint32_t run = rng() % 10 == 0 ? rng() % 3000 + 1 : rng() % 40 + 1;
      if (white) p.Paint(y, x, x + run);
      x += run;
      white = !white;
    }
  }
  return p;
}

void ExpectSameAsLibtiff(const std::vector<std::uint8_t>& tiff, const Plane& expected,
                         const std::string& what) {
  CTiffReader ours;
  ASSERT_TRUE(ours.ReadTiff(tiff.data(), tiff.size())) << what;
  ASSERT_EQ(ours.Width(), expected.width) << what;
  ASSERT_EQ(ours.Height(), expected.height) << what;

  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> theirs;
  ASSERT_TRUE(imageencode::LibtiffDecodePlane(tiff.data(), tiff.size(), &w, &h, &theirs)) << what;
  const std::size_t row_bytes = (expected.width + 7) / 8;
  const std::uint8_t last_mask =
      expected.width & 7 ? static_cast<std::uint8_t>(0xFF << (8 - (expected.width & 7))) : 0xFF;
  for (std::uint32_t y = 0; y < expected.height; ++y) {
    const std::uint8_t* mine = ours.Raster() + std::size_t{y} * ours.Stride();
    for (std::size_t b = 0; b < row_bytes; ++b) {
      const std::uint8_t mask = b + 1 == row_bytes ? last_mask : 0xFF;
      ASSERT_EQ(mine[b] & mask, ~theirs[y * row_bytes + b] & mask)
          << what << " row " << y << " byte " << b;
      ASSERT_EQ(mine[b], expected.bits[y * expected.stride + b] & mask)
          << what << " row " << y << " byte " << b;
    }
    for (std::size_t b = row_bytes; b < ours.Stride(); ++b) ASSERT_EQ(mine[b], 0) << what;
  }
}

TEST(G4AgainstLibtiff, WidthsByteOrdersFillOrdersAndStrips) {
  // Around the 64-pixel words the rows are painted in, and far beyond them.
  for (std::uint32_t width : {1u, 7u, 8u, 9u, 33u, 63u, 64u, 65u, 128u, 129u, 1001u, 5130u}) {
    const std::uint32_t height = 41;
    const Plane image = MakeImage(width, height, width);
    for (bool big : {false, true}) {
      for (bool lsb : {false, true}) {
        for (std::uint32_t rps : {0u, 16u, 5u}) {
          imageencode::PlaneOptions opt;
          opt.big_endian = big;
          opt.lsb_fill_order = lsb;
          opt.rows_per_strip = rps;
          const auto tiff =
              imageencode::WritePlaneTiff(image.bits.data(), width, height, image.stride, opt);
          ASSERT_TRUE(tiff);
          ExpectSameAsLibtiff(*tiff, image,
                              "width " + std::to_string(width) + (big ? " MM" : " II") +
                                  (lsb ? " fill 2" : " fill 1") + " rps " + std::to_string(rps));
        }
      }
    }
  }
}

// Every white and every black run length 0..2700 once, each coded in horizontal mode: the rows
// with runs alternate with white rows, so the reference row never offers a vertical code.
TEST(G4AgainstLibtiff, EveryRunLength) {
  constexpr std::uint32_t kMax = 2700;
  constexpr std::uint32_t kWidth = kMax + 20;
  Plane p(kWidth, 2 * (kMax + 1));
  for (std::uint32_t n = 0; n <= kMax; ++n) {
    const std::uint32_t white_row = 2 * n, run_row = 2 * n + 1;
    p.Paint(white_row, 0, kWidth);
    // White run n, black run kMax + 1 - n, then white to the end.
    p.Paint(run_row, 0, n);
    p.Paint(run_row, kMax + 1, kWidth);
  }
  for (bool lsb : {false, true}) {
    imageencode::PlaneOptions opt;
    opt.lsb_fill_order = lsb;
    const auto tiff = imageencode::WritePlaneTiff(p.bits.data(), p.width, p.height, p.stride, opt);
    ASSERT_TRUE(tiff);
    ExpectSameAsLibtiff(*tiff, p, lsb ? "runs, fill 2" : "runs, fill 1");
  }
}

// Rows whose changes sit at the edges, each pattern once above every other: pass codes that
// reach the width, runs that end exactly at the width or at a 64-pixel word's end, a lone black
// pixel at either end. The widths put the row's end inside, at and just after a word.
TEST(G4AgainstLibtiff, EdgePatternsAboveEachOther) {
  using Pattern = void (*)(Plane*, std::uint32_t y);
  static const Pattern kPatterns[] = {
      [](Plane* p, std::uint32_t y) { p->Paint(y, 0, p->width); },
      [](Plane*, std::uint32_t) {},
      [](Plane* p, std::uint32_t y) { p->Paint(y, 0, p->width - 1); },  // last pixel black
      [](Plane* p, std::uint32_t y) { p->Paint(y, 1, p->width); },      // first pixel black
      [](Plane* p, std::uint32_t y) { p->Paint(y, p->width - 1, p->width); },
      [](Plane* p, std::uint32_t y) {  // black run to the width, from the middle
        p->Paint(y, 0, p->width / 2);
      },
      [](Plane* p, std::uint32_t y) {  // the last eight pixels alternate
        p->Paint(y, 0, p->width > 8 ? p->width - 8 : 0);
        for (std::uint32_t x = p->width > 8 ? p->width - 8 : 0; x < p->width; x += 2)
          p->Paint(y, x, x + 1);
      },
      [](Plane* p, std::uint32_t y) {  // black across each 64-pixel word boundary
        p->Paint(y, 0, p->width);
        for (std::uint32_t x = 64; x < p->width + 2; x += 64) p->Blacken(y, x - 2, x + 2);
      },
  };
  constexpr std::uint32_t kCount = sizeof kPatterns / sizeof kPatterns[0];
  for (std::uint32_t width : {9u, 63u, 64u, 65u, 127u, 128u, 2480u}) {
    Plane p(width, 2 * kCount * kCount);
    for (std::uint32_t i = 0; i < kCount * kCount; ++i) {
      kPatterns[i / kCount](&p, 2 * i);
      kPatterns[i % kCount](&p, 2 * i + 1);
    }
    for (bool lsb : {false, true}) {
      imageencode::PlaneOptions opt;
      opt.lsb_fill_order = lsb;
      const auto tiff = imageencode::WritePlaneTiff(p.bits.data(), width, p.height, p.stride, opt);
      ASSERT_TRUE(tiff);
      ExpectSameAsLibtiff(*tiff, p, "edges, width " + std::to_string(width) + (lsb ? " fill 2" : ""));
    }
  }
}

// Big-endian and fill order 2 give the very raster of the plain little-endian file.
TEST(G4AgainstLibtiff, ByteOrderAndFillOrderDoNotChangeTheRaster) {
  const Plane image = MakeImage(300, 64, 7);
  std::vector<std::vector<std::uint8_t>> rasters;
  for (bool big : {false, true}) {
    for (bool lsb : {false, true}) {
      imageencode::PlaneOptions opt{big, lsb, 0, false};
      const auto tiff =
          imageencode::WritePlaneTiff(image.bits.data(), image.width, image.height, image.stride, opt);
      ASSERT_TRUE(tiff);
      CTiffReader r;
      ASSERT_TRUE(r.ReadTiff(tiff->data(), tiff->size()));
      rasters.emplace_back(r.Raster(), r.Raster() + r.Stride() * r.Height());
    }
  }
  for (const auto& r : rasters) EXPECT_EQ(r, image.bits);
}

}  // namespace
