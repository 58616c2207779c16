/*
 * Turns pictures of one byte per pixel into enciphered blocks of bilevel TIFFs. Both Encode
 * functions check the pixel count, extract a bit plane for each mask, have it written as a TIFF
 * into a MemoryFile, and pass the finished parts to EncipherParts, which lays them end to end.
 * Nothing is kept between calls, and a failure at any step gives an empty optional rather than a
 * partial block.
 */
#include "display/codec/image_encoder.h"

#include <cstring>

#include "display/codec/cast128.h"
#include "display/codec/tiff_memory.h"

namespace imageencode {

std::optional<std::vector<std::uint8_t>> WritePlaneTiff(const std::uint8_t* raster,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::size_t stride,
                                                        const PlaneOptions& options) {
  if (width == 0 || height == 0 || raster == nullptr) return std::nullopt;
  MemoryFile file;
  // The mode letter after "w" sets the byte order of the file: "b" gives big-endian, "l"
  // little-endian, whatever the host uses.
  TIFF* tif = OpenMemoryTiff(&file, options.big_endian ? "wb" : "wl");
  if (!tif) return std::nullopt;
  const std::uint32_t rps = options.rows_per_strip ? options.rows_per_strip : height;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_FILLORDER,
               options.lsb_fill_order ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  // libtiff's fax codec codes a 0 sample as white, while the raster holds white as 1: the
  // Group 4 data get inverted samples (and say so with MinIsWhite); uncompressed rows are stored
  // as the decoder copies them, white as 1.
  if (options.uncompressed) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  } else {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  }
  // Only these bytes of each source row are read, so stride may be larger; a width of 10 gives 2
  // bytes.
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  std::vector<std::uint8_t> row(row_bytes);
  bool ok = true;
  // Rows go in ascending order through a scratch buffer, since the raster is const and its bits
  // may need inverting. The first failed row ends the loop.
  for (std::uint32_t r = 0; ok && r < height; ++r) {
    const std::uint8_t* src = raster + r * stride;
    for (std::size_t b = 0; b < row_bytes; ++b)
      row[b] = options.uncompressed ? src[b] : static_cast<std::uint8_t>(~src[b]);
    if (width & 7) {
      // Keep pad bits at the raster's convention (black), whatever the inversion did.
      const std::uint8_t pad = static_cast<std::uint8_t>(0xFF >> (width & 7));
      // With a width of 10, pad is 0x3F, the low six bits of the last byte. Black is 0 in
      // uncompressed rows, so those bits are cleared; it is 1 in the inverted Group 4 rows, so
      // they are set.
      if (options.uncompressed) row[row_bytes - 1] &= static_cast<std::uint8_t>(~pad);
      else row[row_bytes - 1] |= pad;
    }
    ok = TIFFWriteScanline(tif, row.data(), r, 0) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tif);
  // Closing comes on success and failure alike, and before the bytes are moved out, because the
  // handle works on `file` until then.
  TIFFClose(tif);
  if (!ok) return std::nullopt;
  return std::move(file.bytes);
}

// Each part adds 4 bytes of length and a body rounded up to whole 8-byte cipher blocks. A 5-byte
// part takes 12 bytes: 05 00 00 00, then 8 enciphered bytes. The stored length is the unpadded
// one, which tells a reader where the padding begins. An empty part adds just four zero bytes.
std::optional<std::vector<std::uint8_t>> EncipherParts(
    std::span<const std::vector<std::uint8_t>> parts, std::string_view key) {
  CCast128 cipher;
  if (!cipher.SetKey(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                     {}, 0))
    return std::nullopt;
  std::vector<std::uint8_t> block;
  for (const std::vector<std::uint8_t>& part : parts) {
    // The longest part accepted, 0xFFFFFFF7 bytes, pads to 0xFFFFFFF8, so the padded length also
    // fits in 32 bits.
    if (part.size() >= 0xFFFFFFF8u) return std::nullopt;
    const std::uint32_t length = static_cast<std::uint32_t>(part.size());
    const std::size_t padded = (std::size_t{length} + 7) & ~std::size_t{7};
    const std::size_t at = block.size();
    block.resize(at + 4 + padded, 0);
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    // Taken after the resize, which may move the buffer; the body is then enciphered in place,
    // while the length before it stays plain.
    std::uint8_t* body = block.data() + at + 4;
    if (!part.empty()) std::memcpy(body, part.data(), part.size());
    cipher.EncryptEcb(body, body, padded / 8);
  }
  return block;
}

namespace {

// One bit plane of an 8-bit-per-pixel image: pixel set when (value & mask) != 0.
std::vector<std::uint8_t> ExtractPlane(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, std::uint8_t mask,
                                       std::size_t* stride) {
  *stride = ((std::size_t{width} + 31) / 32) * 4;
  // Starts all black, so the loop only has to set white pixels. Rows are padded to 4 bytes: a
  // width of 33 gives a stride of 8. Pixel 10 lands in byte 1 as 0x80 >> 2, or 0x20.
  std::vector<std::uint8_t> plane(*stride * height, 0);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (pixels[std::size_t{y} * width + x] & mask)
        plane[y * *stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  return plane;
}

// Must pass before ExtractPlane, which indexes the pixels without checking bounds. The count has
// to match exactly; extra bytes are refused too.
bool SizeFits(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && pixels.size() == std::size_t{width} * height;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeImageBuff(std::span<const std::uint8_t> grey,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::string_view key) {
  if (!SizeFits(grey, width, height)) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> parts;
  // The order of the masks fixes the order of the parts. A pixel of grey 2 is black in the first
  // plane and white in the second; bits above these two are ignored.
  for (std::uint8_t mask : {std::uint8_t{1}, std::uint8_t{2}}) {
    std::size_t stride = 0;
    const std::vector<std::uint8_t> plane = ExtractPlane(grey, width, height, mask, &stride);
    auto tiff = WritePlaneTiff(plane.data(), width, height, stride);
    if (!tiff) return std::nullopt;
    parts.push_back(std::move(*tiff));
  }
  return EncipherParts(parts, key);
}

std::optional<std::vector<std::uint8_t>> EncodeHeadBuff(std::span<const std::uint8_t> mono,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::string_view key) {
  if (!SizeFits(mono, width, height)) return std::nullopt;
  std::size_t stride = 0;
  // The full mask makes every nonzero value white, so 1 and 255 give the same pixel.
  const std::vector<std::uint8_t> plane = ExtractPlane(mono, width, height, 0xFF, &stride);
  auto tiff = WritePlaneTiff(plane.data(), width, height, stride);
  if (!tiff) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> parts;
  parts.push_back(std::move(*tiff));
  return EncipherParts(parts, key);
}

}  // namespace imageencode
