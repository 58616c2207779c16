// BMP file images made in the test: a four-grey page laid out as the image decoder lays it out
// (4 bits per pixel, bottom row first, greys 0/85/170/255 at indices 0..3) and a 1-bit glyph
// (rows top first, 1 = white).
#ifndef ETOVASK_TESTS_DISPLAY_BMP_FIXTURE_H_
#define ETOVASK_TESTS_DISPLAY_BMP_FIXTURE_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace bmpfix {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes* b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

inline Bytes Header(int w, int h, int bits, int colours, size_t row, size_t offset) {
  Bytes b(offset + row * static_cast<size_t>(h), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(&b, 2, static_cast<uint32_t>(b.size()));
  Put32(&b, 10, static_cast<uint32_t>(offset));
  Put32(&b, 14, 40);
  Put32(&b, 18, static_cast<uint32_t>(w));
  Put32(&b, 22, static_cast<uint32_t>(h));
  Put16(&b, 26, 1);
  Put16(&b, 28, static_cast<uint32_t>(bits));
  Put32(&b, 34, static_cast<uint32_t>(row * static_cast<size_t>(h)));
  Put32(&b, 38, 3780);
  Put32(&b, 42, 3780);
  (void)colours;
  return b;
}

// index(x, y) in 0..3 gives the grey index of image pixel (x, y), y = 0 the top row.
inline Bytes GreyBmp(int w, int h, const std::function<int(int, int)>& index) {
  const size_t row = static_cast<size_t>((w + 7) / 8 * 8 / 2);
  Bytes b = Header(w, h, 4, 16, row, 118);
  for (int i = 0; i < 4; ++i) {
    const uint8_t g = static_cast<uint8_t>(i * 85);
    b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = g;
  }
  for (int y = 0; y < h; ++y) {
    const size_t at = 118 + static_cast<size_t>(h - 1 - y) * row;
    for (int x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(index(x, y) & 3);
      b[at + static_cast<size_t>(x / 2)] |= static_cast<uint8_t>((x % 2) ? v : v << 4);
    }
  }
  return b;
}

// white(x, y) true for a white pixel.
inline Bytes MonoBmp(int w, int h, const std::function<bool(int, int)>& white) {
  const size_t row = static_cast<size_t>((w + 31) / 32 * 4);
  Bytes b = Header(w, h, 1, 2, row, 62);
  b[58] = b[59] = b[60] = 255;
  for (int y = 0; y < h; ++y) {
    const size_t at = 62 + static_cast<size_t>(y) * row;
    for (int x = 0; x < w; ++x) {
      if (white(x, y)) b[at + static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return b;
}

}  // namespace bmpfix

#endif  // ETOVASK_TESTS_DISPLAY_BMP_FIXTURE_H_
