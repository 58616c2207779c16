/*
 * Enciphers small images with the imageencode helpers and lets CImageBuffDecoder turn them into
 * BMP files in memory. The calls run in a fixed order, parse, decipher, build, and a step must
 * fail when the one before it did. Two-part blocks become 4-bit grey images with the bottom row
 * first, one-part blocks 1-bit images with the top row first. The later tests feed truncated,
 * oversized or mismatched blocks and bad keys, which must be refused.
 */
#include "display/codec/image_buff_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "display/codec/image_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr char kKey[] = "test-key-0123456";  // 16 characters, the tests' own

// A block in a buffer of exactly its size, so that ASan sees any read past the end.
struct Block {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size;
  // Empty input still allocates one byte, while size stays 0.
  explicit Block(const Bytes& b) : bytes(new std::uint8_t[b.size() ? b.size() : 1]), size(b.size()) {
    if (!b.empty()) std::memcpy(bytes.get(), b.data(), b.size());
  }
};

Bytes Encode(const Bytes& grey, std::uint32_t w, std::uint32_t h) {
  auto block = imageencode::EncodeImageBuff(grey, w, h, kKey);
  EXPECT_TRUE(block);
  // On failure the caller gets an empty block, so its own checks fail without an empty optional
  // being dereferenced.
  return block ? *block : Bytes{};
}

bool DecodeGrey(CImageBuffDecoder* d, const Block& b) {
  // The && stops at the first step that fails, so a later step never runs on its leftovers.
  return d->ParseTwoParts(b.bytes.get(), b.size) && d->DecipherTwoParts() && d->BuildGreyBmp();
}

TEST(GreyBmp, GoldenBytesOfASmallPage) {
  // 3 x 2 pixels holding every grey: row 0 = 0 1 2, row 1 = 3 3 0.
  const Block block(Encode({0, 1, 2, 3, 3, 0}, 3, 2));
  CImageBuffDecoder d(kKey);
  ASSERT_TRUE(DecodeGrey(&d, block));
  // The pixels start at 14 + 40 + 16 * 4 = 118, after both headers and 16 palette entries. Three
  // 4-bit pixels take 12 bits, padded to 4 bytes a row, so the file has 118 + 2 * 4 = 126 bytes.
  const Bytes expected = {
      'B', 'M', 126, 0, 0, 0, 0, 0, 0, 0, 118, 0, 0, 0,           // file header
      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0,            // size, W, H, planes, bpp
      0, 0, 0, 0, 8, 0, 0, 0, 0xC4, 0x0E, 0, 0, 0xC4, 0x0E, 0, 0,  // compression, bytes, ppm
      0, 0, 0, 0, 0, 0, 0, 0,                                     // colours used, important
      0, 0, 0, 0, 85, 85, 85, 0, 170, 170, 170, 0, 255, 255, 255, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x33, 0x00, 0x00, 0x00,  // bottom row first: 3 3 0, then pad pixels
      0x01, 0x20, 0x00, 0x00,  // top row: 0 1 2
  };
  ASSERT_EQ(d.BmpSize(), expected.size());
  EXPECT_EQ(Bytes(d.BmpImage(), d.BmpImage() + d.BmpSize()), expected);
  EXPECT_EQ(d.Width(), 3);
  EXPECT_EQ(d.Height(), 2);
  EXPECT_EQ(d.BitsPerPixel(), 4);
  EXPECT_EQ(d.ColourCount(), 16u);
  EXPECT_EQ(d.Pixels(), d.BmpImage() + 118);
  EXPECT_EQ(d.PixelRowBytes(), 4u);
}

TEST(GreyBmp, WidePageNibblesRowsAndPadding) {
  const std::uint32_t w = 1001, h = 5;
  Bytes grey(w * h);
  std::mt19937 rng(1001);
  for (auto& g : grey) g = static_cast<std::uint8_t>(rng() % 4);
  const Block block(Encode(grey, w, h));
  CImageBuffDecoder d(kKey);
  ASSERT_TRUE(DecodeGrey(&d, block));
  // 1001 pixels need 500.5 bytes, and rows are padded to a multiple of 4. That leaves 7 pad
  // pixels, which must be 0.
  const std::uint32_t row = 504;  // 1008 / 2
  ASSERT_EQ(d.PixelRowBytes(), row);
  ASSERT_EQ(d.BmpSize(), 118 + row * h);
  for (std::uint32_t r = 0; r < h; ++r) {
    const std::uint8_t* out = d.Pixels() + r * row;
    // The bottom row comes first: output row 0 is page row 4.
    const std::uint32_t y = h - 1 - r;
    for (std::uint32_t x = 0; x < 1008; ++x) {
      // The left pixel of each pair sits in the high nibble.
      const int nibble = (x & 1) ? out[x / 2] & 0x0F : out[x / 2] >> 4;
      const int want = x < w ? grey[y * w + x] : 0;
      ASSERT_EQ(nibble, want) << "row " << r << " x " << x;
    }
  }
}

TEST(MonoBmp, GlyphOf33By40) {
  const std::uint32_t w = 33, h = 40;
  Bytes mono(w * h);
  std::mt19937 rng(33);
  for (auto& m : mono) m = static_cast<std::uint8_t>(rng() % 2);
  auto encoded = imageencode::EncodeHeadBuff(mono, w, h, kKey);
  ASSERT_TRUE(encoded);
  const Block block(*encoded);
  CImageBuffDecoder d(kKey);
  ASSERT_TRUE(d.ParseOnePart(block.bytes.get(), block.size));
  ASSERT_TRUE(d.DecipherOnePart());
  ASSERT_TRUE(d.BuildMonoBmp());
  // 14 + 40 + 2 * 4 = 62 bytes come before the pixels. 33 bits pad to 8 bytes a row, and 62 + 40 *
  // 8 = 382.
  ASSERT_EQ(d.BmpSize(), 382u);
  const std::uint8_t* bmp = d.BmpImage();
  EXPECT_EQ(bmp[2] | bmp[3] << 8, 382);
  EXPECT_EQ(bmp[10], 62);
  EXPECT_EQ(d.Width(), 33);
  EXPECT_EQ(d.Height(), 40);  // positive, although the rows run top first
  EXPECT_EQ(d.BitsPerPixel(), 1);
  EXPECT_EQ(Bytes(d.ColourEntries(), d.ColourEntries() + 8), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(d.PixelRowBytes(), 8u);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows are read without flipping, unlike in the grey image.
    const std::uint8_t* row = d.Pixels() + 8 * y;
    // Runs over all 64 bits of the row, so the 31 pad bits are checked to be 0 as well.
    for (std::uint32_t x = 0; x < 64; ++x) {
      const bool white = row[x / 8] & (0x80 >> (x & 7));
      ASSERT_EQ(white, x < w && mono[y * w + x] != 0) << y << "," << x;
    }
  }
}

TEST(ImageBuff, PlanesOfDifferentSizesAreRefused) {
  auto plane = [](std::uint32_t w, std::uint32_t h) {
    Bytes raster(((w + 31) / 32) * 4 * h, 0xFF);
    return *imageencode::WritePlaneTiff(raster.data(), w, h, (w + 31) / 32 * 4);
  };
  // Widths 8 and 9 both pad to 4 bytes a row, so their rasters are equally large and only a
  // comparison of the widths themselves tells them apart.
  for (auto [w2, h2] : {std::pair{9u, 4u}, std::pair{8u, 5u}}) {
    const std::vector<Bytes> parts = {plane(8, 4), plane(w2, h2)};
    const Block block(*imageencode::EncipherParts(parts, kKey));
    CImageBuffDecoder d(kKey);
    EXPECT_FALSE(DecodeGrey(&d, block));
    EXPECT_EQ(d.BmpImage(), nullptr);
  }
}

TEST(ImageBuff, PartLayoutAndBounds) {
  // L1 = 13: part 1 fills 4..19, L2 sits at 20 and part 2 starts at 24.
  Bytes block(32, 0);
  block[0] = 13;
  block[20] = 8;
  CImageBuffDecoder d(kKey);
  EXPECT_TRUE(d.ParseTwoParts(block.data(), block.size()));
  EXPECT_TRUE(d.DecipherTwoParts());
  CImageBuffDecoder shorter(kKey);
  // 13 is padded to 16, and 24 + 8 = 32 is exactly the size of the buffer, so one byte less must
  // fail.
  EXPECT_FALSE(shorter.ParseTwoParts(block.data(), 31));

  // L1 = 16 needs no extra block: L2 at 20.
  Bytes exact(24, 0);
  exact[0] = 16;
  CImageBuffDecoder d16(kKey);
  // The second length is 0 and its part would start at 24, the end of the buffer: an empty part
  // still parses.
  EXPECT_TRUE(d16.ParseTwoParts(exact.data(), exact.size()));

  // Lengths that would wrap when padded in 32 bits.
  for (std::uint32_t huge : {0xFFFFFFF9u, 0xFFFFFFFFu}) {
    Bytes b(64, 0);
    // Rounded up to a multiple of 8, both values reach 2^32, which is 0 in 32 bits and would seem
    // to fit in these 64 bytes.
    std::memcpy(b.data(), &huge, 4);
    CImageBuffDecoder two(kKey), one(kKey);
    EXPECT_FALSE(two.ParseTwoParts(b.data(), b.size()));
    EXPECT_FALSE(one.ParseOnePart(b.data(), b.size()));
  }

  CImageBuffDecoder null_block(kKey);
  EXPECT_FALSE(null_block.ParseTwoParts(nullptr, 100));
  EXPECT_FALSE(null_block.ParseOnePart(nullptr, 100));
  // With nothing parsed, the later steps must return false and not work on missing data.
  EXPECT_FALSE(null_block.DecipherTwoParts());
  EXPECT_FALSE(null_block.BuildGreyBmp());
  EXPECT_FALSE(null_block.BuildMonoBmp());
}

TEST(ImageBuff, TruncatedBlocksAreRefusedWithoutOverRead) {
  const Bytes full = Encode({0, 1, 2, 3, 3, 0, 1, 2}, 4, 2);
  // Every shorter length must already fail in parsing. The full block decodes below, so length
  // alone is the cause.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Block block(Bytes(full.begin(), full.begin() + n));
    CImageBuffDecoder d(kKey);
    EXPECT_FALSE(d.ParseTwoParts(block.bytes.get(), block.size)) << n;
  }
  const Block block(full);
  CImageBuffDecoder d(kKey);
  EXPECT_TRUE(DecodeGrey(&d, block));
}

TEST(ImageBuff, WrongOrMalformedKeyFails) {
  const Block block(Encode({0, 1, 2, 3}, 2, 2));
  // This key has the right length, so the test asks only that some step of the chain fails.
  CImageBuffDecoder wrong("another-key-6543");
  EXPECT_FALSE(DecodeGrey(&wrong, block));
  for (const char* bad : {"", "short", "seventeen-chars!!"}) {
    CImageBuffDecoder d(bad);
    // Parsing does not look at the key, so a key of 0, 5 or 17 characters is first refused when
    // deciphering.
    EXPECT_TRUE(d.ParseTwoParts(block.bytes.get(), block.size)) << bad;
    EXPECT_FALSE(d.DecipherTwoParts()) << bad;
    EXPECT_FALSE(d.BuildGreyBmp()) << bad;
  }
}

TEST(ImageBuff, DecipherLeavesTheBlockUntouched) {
  const Bytes encoded = Encode({3, 2, 1, 0}, 2, 2);
  Block block(encoded);
  CImageBuffDecoder d(kKey);
  ASSERT_TRUE(DecodeGrey(&d, block));
  // The decoder has to decipher into memory of its own, because the caller's bytes must stay as
  // they were.
  EXPECT_EQ(Bytes(block.bytes.get(), block.bytes.get() + block.size), encoded);
}

}  // namespace
