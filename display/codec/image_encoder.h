// The encoder side of the image buffers: bitmaps to Group 4 TIFF planes (written by libtiff) to
// enciphered ImageBuff / HeadBuff blocks, the exact inverse of CImageBuffDecoder. For the tools
// that make demo data and test fixtures; the display control never links it.
#ifndef ETOVASK_DISPLAY_CODEC_IMAGE_ENCODER_H_
#define ETOVASK_DISPLAY_CODEC_IMAGE_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace imageencode {

struct PlaneOptions {
  bool big_endian = false;       // "MM" instead of "II"
  bool lsb_fill_order = false;   // FillOrder 2: coded bits run from the least significant bit
  std::uint32_t rows_per_strip = 0;  // 0: the whole plane in one strip
  bool uncompressed = false;     // compression 1 instead of Group 4
};

// A plane in the decoder's raster layout: `height` rows of `stride` bytes, leftmost pixel in the
// high bit, 1 = white. Returns the TIFF file, or nothing when libtiff fails or the size is 0.
std::optional<std::vector<std::uint8_t>> WritePlaneTiff(const std::uint8_t* raster,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::size_t stride,
                                                        const PlaneOptions& options = {});

// Packs plain parts (each typically a TIFF) into a block: per part its little-endian length,
// then the part enciphered with CCast128 in ECB mode, zero-padded to a multiple of 8. Nothing
// when the key is not 16 bytes or a part is 4 GiB or more.
std::optional<std::vector<std::uint8_t>> EncipherParts(
    std::span<const std::vector<std::uint8_t>> parts, std::string_view key);

// A 4-grey image, one byte per pixel row after row, each the grey index 0 (black) .. 3 (white):
// its low bits become plane 1 and its high bits plane 2 of a two-part ImageBuff.
std::optional<std::vector<std::uint8_t>> EncodeImageBuff(std::span<const std::uint8_t> grey,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::string_view key);

// A black-and-white glyph, one byte per pixel (0 black, anything else white): a one-part
// HeadBuff.
std::optional<std::vector<std::uint8_t>> EncodeHeadBuff(std::span<const std::uint8_t> mono,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::string_view key);

}  // namespace imageencode

#endif  // ETOVASK_DISPLAY_CODEC_IMAGE_ENCODER_H_
