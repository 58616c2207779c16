#include "display/codec/image_buff_decoder.h"

#include <cstring>
#include <new>

#include "display/codec/tiff_reader.h"

namespace {

constexpr std::uint32_t kGreyPixelOffset = 118;  // 14 + 40 + 16 * 4
constexpr std::uint32_t kMonoPixelOffset = 62;   // 14 + 40 + 2 * 4
constexpr std::uint32_t kPixelsPerMetre = 3780;

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Padded part length: a multiple of 8, computed wide so that a length near 4 GiB cannot wrap.
std::uint64_t Padded(std::uint32_t length) { return (std::uint64_t{length} + 7) & ~std::uint64_t{7}; }

// Header fields shared by both images.
void FillHeaders(std::uint8_t* bmp, std::uint32_t file_size, std::uint32_t pixel_offset,
                 std::uint32_t width, std::uint32_t height, std::uint16_t bits_per_pixel,
                 std::uint32_t pixel_bytes) {
  bmp[0] = 'B';
  bmp[1] = 'M';
  Put32(bmp + 2, file_size);
  Put32(bmp + 10, pixel_offset);
  Put32(bmp + 14, 40);
  Put32(bmp + 18, width);
  Put32(bmp + 22, height);  // positive
  Put16(bmp + 26, 1);
  Put16(bmp + 28, bits_per_pixel);
  Put32(bmp + 30, 0);
  Put32(bmp + 34, pixel_bytes);
  Put32(bmp + 38, kPixelsPerMetre);
  Put32(bmp + 42, kPixelsPerMetre);
}

// One row of the grey image from a row of each plane: each plane byte (pixel 0 in bit 7)
// becomes four output bytes, pixel 2j in the high nibble of byte j and pixel 2j + 1 in its
// low nibble, each nibble the grey index 2 * plane2 + plane1.
//
// Written as plain arithmetic on the two bytes, with no table, so that the compiler can run it
// on many bytes at once (the codec is built at -O3 for this); a table lookup per byte cannot be
// vectorised and costs several times more.
void CombinePlaneRows(const std::uint8_t* p1, const std::uint8_t* p2, std::uint32_t bytes,
                      std::uint8_t* out) {
  for (std::uint32_t b = 0; b < bytes; ++b) {
    const unsigned a = p1[b];
    const unsigned c = p2[b];
    // Two-bit grey indices side by side: `odd` holds pixels 7, 5, 3, 1 (from bit 0 up),
    // `even` pixels 6, 4, 2, 0.
    const unsigned odd = (a & 0x55) | (c & 0x55) << 1;
    const unsigned even = (a & 0xAA) >> 1 | (c & 0xAA);
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned shift = 6 - 2 * j;
      out[4 * b + j] = static_cast<std::uint8_t>((even >> shift & 3) << 4 | (odd >> shift & 3));
    }
  }
}

}  // namespace

CImageBuffDecoder::CImageBuffDecoder(std::string_view image_key) {
  cipher_.SetKey(std::span(reinterpret_cast<const std::uint8_t*>(image_key.data()),
                           image_key.size()),
                 std::span(reinterpret_cast<const std::uint8_t*>(image_key.data()),
                           image_key.size()),
                 0);
}

CImageBuffDecoder::~CImageBuffDecoder() { cipher_.FreeKeys(); }

bool CImageBuffDecoder::ParseTwoParts(const std::uint8_t* block, std::size_t length) {
  parsed_parts_ = 0;
  if (block == nullptr || length < 4) return false;
  const std::uint32_t l1 = Get32(block);
  const std::uint64_t p1 = Padded(l1);
  const std::uint64_t l2_at = 4 + p1;
  if (l2_at + 4 > length) return false;
  const std::uint32_t l2 = Get32(block + l2_at);
  const std::uint64_t p2 = Padded(l2);
  if (l2_at + 4 + p2 > length) return false;
  block_ = block;
  part1_.enciphered = block + 4;
  part1_.exact_length = l1;
  part1_.padded_length = static_cast<std::uint32_t>(p1);
  part2_.enciphered = block + l2_at + 4;
  part2_.exact_length = l2;
  part2_.padded_length = static_cast<std::uint32_t>(p2);
  parsed_parts_ = 2;
  return true;
}

bool CImageBuffDecoder::ParseOnePart(const std::uint8_t* block, std::size_t length) {
  parsed_parts_ = 0;
  if (block == nullptr || length < 4) return false;
  const std::uint32_t l = Get32(block);
  const std::uint64_t p = Padded(l);
  if (4 + p > length) return false;
  block_ = block;
  part1_.enciphered = block + 4;
  part1_.exact_length = l;
  part1_.padded_length = static_cast<std::uint32_t>(p);
  parsed_parts_ = 1;
  return true;
}

bool CImageBuffDecoder::DecipherPart(Part* part) {
  if (!cipher_.HasKey()) return false;
  // Never fewer than one byte, so an empty part still has a buffer to point at. The P bytes
  // are all written below; only the extra one needs a value.
  part->plain.reset(new (std::nothrow) std::uint8_t[part->padded_length + 1]);
  if (!part->plain) return false;
  part->plain[part->padded_length] = 0;
  cipher_.DecryptEcb(part->plain.get(), part->enciphered, part->padded_length / 8);
  return true;
}

bool CImageBuffDecoder::DecipherTwoParts() {
  if (parsed_parts_ != 2) return false;
  return DecipherPart(&part1_) && DecipherPart(&part2_);
}

bool CImageBuffDecoder::DecipherOnePart() {
  if (parsed_parts_ != 1) return false;
  return DecipherPart(&part1_);
}

bool CImageBuffDecoder::AllocateBmp(std::size_t size, std::uint32_t pixel_offset) {
  // Only the headers are cleared: the builds write every pixel byte.
  bmp_.reset(new (std::nothrow) std::uint8_t[size]);
  bmp_size_ = 0;
  pixels_ = info_header_ = colours_ = nullptr;
  if (!bmp_) return false;
  std::memset(bmp_.get(), 0, pixel_offset);
  return true;
}

bool CImageBuffDecoder::BuildGreyBmp() {
  if (parsed_parts_ != 2 || !part1_.plain || !part2_.plain) return false;
  // The planes are decoded side by side, a row of each at a time, and combined while the two
  // rows are still in the cache; neither plane is ever held whole.
  CTiffReader plane1, plane2;
  if (!plane1.Open(part1_.plain.get(), part1_.exact_length) ||
      !plane2.Open(part2_.plain.get(), part2_.exact_length))
    return false;
  if (plane1.Width() != plane2.Width() || plane1.Height() != plane2.Height()) return false;

  const std::uint32_t w = plane1.Width();
  const std::uint32_t h = plane1.Height();
  const std::uint32_t row = ((w + 7) & ~7u) / 2;  // a multiple of 4 by construction
  // Both dimensions are at most 32768, so this stays below 2^29 + 118.
  const std::uint64_t pixel_bytes = std::uint64_t{row} * h;
  const std::uint64_t size = kGreyPixelOffset + pixel_bytes;
  std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[2 * std::size_t{plane1.Stride()}]);
  if (!rows || !AllocateBmp(static_cast<std::size_t>(size), kGreyPixelOffset)) return false;

  std::uint8_t* bmp = bmp_.get();
  FillHeaders(bmp, static_cast<std::uint32_t>(size), kGreyPixelOffset, w, h, 4,
              static_cast<std::uint32_t>(pixel_bytes));
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t grey = static_cast<std::uint8_t>(i * 85);
    std::uint8_t* entry = bmp + 54 + 4 * i;
    entry[0] = entry[1] = entry[2] = grey;
  }

  // Each plane byte becomes four output bytes, the whole row's width: (w + 7) / 8 * 4 = row.
  const std::uint32_t plane_bytes = (w + 7) / 8;
  std::uint8_t* const p1 = rows.get();
  std::uint8_t* const p2 = rows.get() + plane1.Stride();
  for (std::uint32_t y = 0; y < h; ++y) {
    plane1.NextRow(p1);
    plane2.NextRow(p2);
    std::uint8_t* o = bmp + kGreyPixelOffset + std::size_t{h - 1 - y} * row;  // bottom row first
    CombinePlaneRows(p1, p2, plane_bytes, o);
  }

  bmp_size_ = static_cast<std::uint32_t>(size);
  info_header_ = bmp + 14;
  colours_ = bmp + 54;
  pixels_ = bmp + kGreyPixelOffset;
  pixel_row_bytes_ = row;
  return true;
}

bool CImageBuffDecoder::BuildMonoBmp() {
  if (parsed_parts_ != 1 || !part1_.plain) return false;
  CTiffReader plane;
  if (!plane.Open(part1_.plain.get(), part1_.exact_length)) return false;

  const std::uint32_t w = plane.Width();
  const std::uint32_t h = plane.Height();
  const std::uint32_t row = plane.Stride();  // (W rounded up to 32) / 8
  const std::uint64_t pixel_bytes = std::uint64_t{row} * h;
  const std::uint64_t size = kMonoPixelOffset + pixel_bytes;
  if (!AllocateBmp(static_cast<std::size_t>(size), kMonoPixelOffset)) return false;

  std::uint8_t* bmp = bmp_.get();
  FillHeaders(bmp, static_cast<std::uint32_t>(size), kMonoPixelOffset, w, h, 1,
              static_cast<std::uint32_t>(pixel_bytes));
  bmp[58] = bmp[59] = bmp[60] = 255;  // entry 1 white; entry 0 stays black
  // Top row first, unchanged: the plane's rows already have the bitmap's row layout.
  for (std::uint32_t y = 0; y < h; ++y) plane.NextRow(bmp + kMonoPixelOffset + std::size_t{y} * row);

  bmp_size_ = static_cast<std::uint32_t>(size);
  info_header_ = bmp + 14;
  colours_ = bmp + 54;
  pixels_ = bmp + kMonoPixelOffset;
  pixel_row_bytes_ = row;
  return true;
}

std::int32_t CImageBuffDecoder::Width() const {
  return info_header_ ? static_cast<std::int32_t>(Get32(info_header_ + 4)) : 0;
}
std::int32_t CImageBuffDecoder::Height() const {
  return info_header_ ? static_cast<std::int32_t>(Get32(info_header_ + 8)) : 0;
}
std::uint16_t CImageBuffDecoder::BitsPerPixel() const {
  return info_header_ ? static_cast<std::uint16_t>(info_header_[14] | info_header_[15] << 8) : 0;
}
std::uint32_t CImageBuffDecoder::ColourCount() const {
  return info_header_ ? 1u << BitsPerPixel() : 0;
}
