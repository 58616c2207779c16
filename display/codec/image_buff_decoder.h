// Turns an enciphered image block into a BMP file image in memory.
//
// Block formats (little-endian lengths; P = L rounded up to a multiple of 8):
//   ImageBuff (book page, entry image): L1 | part 1 (P1 bytes) | L2 | part 2 (P2 bytes)
//   HeadBuff (headword glyph):          L  | part (P bytes)
// Each part is CAST-128 (CCast128) in ECB mode over its P bytes and deciphers to a bilevel TIFF
// in its first L bytes. In an ImageBuff part 1 is the low bit of each pixel's grey index and
// part 2 the high bit; the planes have one size.
//
// Use, for one block: construct with the image key, Parse*, Decipher*, Build*, read the results,
// destroy. The decoder never writes the block and reads nothing of it after Parse*/Decipher*.
//
// Results:
//   BuildGreyBmp: a 4-bit BMP file image (this exact byte layout is what printing writes out):
//     14-byte file header, 40-byte info header (W, +H, 1 plane, 4 bpp, 3780 ppm), 16 colour
//     entries (B, G, R, 0) of which 0..3 are the greys 0, 85, 170, 255 and the rest 0; pixel
//     array at offset 118, rows of R = ceil8(W) / 2 bytes, BOTTOM row first, left pixel in the
//     high nibble, index = 2 * plane2 + plane1 (1 = white in each plane).
//   BuildMonoBmp: a 1-bit BMP image with 2 colour entries (0 black, 1 white), pixel array at
//     offset 62, rows of R = ceil32(W) / 8 bytes. Its rows are TOP row first although the height
//     field is positive: hand them over as the rows of a top-down bitmap. A 1 bit is white.
#ifndef ETOVASK_DISPLAY_CODEC_IMAGE_BUFF_DECODER_H_
#define ETOVASK_DISPLAY_CODEC_IMAGE_BUFF_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "display/codec/cast128.h"

class CImageBuffDecoder {
 public:
  // The image key is 16 characters (a setting, never built in). With a key of any other length
  // the decoder stays unkeyed and Decipher* fails.
  explicit CImageBuffDecoder(std::string_view image_key);
  CImageBuffDecoder(const CImageBuffDecoder&) = delete;
  CImageBuffDecoder& operator=(const CImageBuffDecoder&) = delete;
  virtual ~CImageBuffDecoder();

  // `length` is the block's real byte count. False when the block is null or the lengths and
  // padded parts do not fit inside it. Bytes after the last part are ignored.
  bool ParseTwoParts(const std::uint8_t* block, std::size_t length);
  bool DecipherTwoParts();  // false when not parsed, unkeyed, or out of memory
  bool BuildGreyBmp();      // false when a plane cannot be read or the planes differ in size

  bool ParseOnePart(const std::uint8_t* block, std::size_t length);
  bool DecipherOnePart();
  bool BuildMonoBmp();  // false when the plane cannot be read

  // After a successful Build*: the whole BMP file image and its size (= the file-size field).
  const std::uint8_t* BmpImage() const { return bmp_.get(); }
  std::uint32_t BmpSize() const { return bmp_size_; }
  // Fields of the info header; 0 before a build.
  std::int32_t Width() const;
  std::int32_t Height() const;
  std::uint16_t BitsPerPixel() const;
  // 4 bytes an entry (blue, green, red, 0): 16 entries for the grey image, 2 for the mono one.
  const std::uint8_t* ColourEntries() const { return colours_; }
  std::uint32_t ColourCount() const;
  // The pixel array and the bytes of one of its rows.
  const std::uint8_t* Pixels() const { return pixels_; }
  std::uint32_t PixelRowBytes() const { return pixel_row_bytes_; }

 private:
  struct Part {
    const std::uint8_t* enciphered = nullptr;  // inside the block
    std::uint32_t exact_length = 0;            // L
    std::uint32_t padded_length = 0;           // P
    std::unique_ptr<std::uint8_t[]> plain;     // P bytes once deciphered
  };

  bool DecipherPart(Part* part);
  bool AllocateBmp(std::size_t size, std::uint32_t pixel_offset);

  std::unique_ptr<std::uint8_t[]> bmp_;
  std::uint8_t* pixels_ = nullptr;
  std::uint32_t bmp_size_ = 0;
  std::uint8_t* info_header_ = nullptr;
  std::uint8_t* colours_ = nullptr;
  std::uint32_t pixel_row_bytes_ = 0;
  const std::uint8_t* block_ = nullptr;
  Part part1_;
  Part part2_;
  int parsed_parts_ = 0;
  CCast128 cipher_;
};

#endif  // ETOVASK_DISPLAY_CODEC_IMAGE_BUFF_DECODER_H_
