// Reads one deciphered image plane: a small single-image bilevel TIFF held in memory, with
// uncompressed or CCITT Group 4 (T.6) strips, into a raster of one bit per pixel.
//
// Raster layout: rows top to bottom, row r at byte r * Stride(); within a byte the most
// significant bit is the leftmost pixel; a 1 bit is WHITE (0 = black). Pad bits after the last
// pixel of a row and the pad bytes up to the stride are 0.
//
// Every read is bounded by the length handed to ReadTiff (or Open): a directory or strip-offset
// array outside it refuses the file; a strip whose data runs out ends like a strip with an
// invalid code (rows already decoded stay, the next strip goes on at the first row not
// decoded, rows no strip reaches stay black), as does any invalid Group 4 code.
#ifndef ETOVASK_DISPLAY_CODEC_TIFF_READER_H_
#define ETOVASK_DISPLAY_CODEC_TIFF_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "display/codec/g4_decoder.h"

// The tag values the reader collects from the image file directory.
struct TiffTags {
  std::uint32_t image_width = 0;       // 256
  std::uint32_t image_length = 0;      // 257
  std::uint16_t bits_per_sample = 0;   // 258: the value, or the count when it lists several
  std::uint16_t compression = 0;       // 259: 1 uncompressed, 4 Group 4
  std::uint16_t t6_options = 0;        // 293 (not used)
  std::uint16_t photometric = 0;       // 262 (not used: white is always a 1 bit in the raster)
  std::uint16_t fill_order = 1;        // 266: 2 = coded bits run from the least significant bit
  std::uint16_t strip_offsets_type = 0;  // 273's field type: 3 SHORT or 4 LONG
  std::uint32_t strip_count = 0;       // 273's count
  std::uint16_t samples_per_pixel = 0;   // 277 (not used)
  bool has_rows_per_strip = false;
  std::uint32_t rows_per_strip = 0;    // 278
  // One strip: the strip's offset. Several: the offset of the offset array, unless the array
  // fits in the entry itself, in which case strip_offsets_field is where it lies.
  std::uint32_t strip_offsets = 0;
  std::uint32_t strip_offsets_field = 0;  // file offset of 273's 4-byte value field
  std::uint32_t strip_byte_counts = 0;    // 279 (not used: strips are bounded by the file)
};

class CTiffReader {
 public:
  // Planes wider or taller than this are refused.
  static constexpr std::uint32_t kMaxDimension = 32768;
  // Planes of more pixels than this (8192 x 8192, far more than any page of the book) are
  // refused from the header alone, before anything is allocated: a block of a few hundred bytes
  // must not make the display ask for hundreds of megabytes. Every picture the display builds
  // from a plane is held to the same limit.
  static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

  CTiffReader();
  CTiffReader(const CTiffReader&) = delete;
  CTiffReader& operator=(const CTiffReader&) = delete;
  virtual ~CTiffReader();

  // Checks the file and decodes every strip into a new raster. `bytes` stays owned by the
  // caller and is read only during the call. False when the file is not acceptable: byte order
  // other than "II"/"MM", a directory outside the file, a second image, bits per sample not 1,
  // compression not 1 or 4, width or height 0 or above kMaxDimension, more than kMaxPixels
  // pixels, strip offsets neither
  // SHORT nor LONG, an offset array outside the file. One call per reader.
  bool ReadTiff(const std::uint8_t* bytes, std::size_t length);

  // Row by row, for a caller that places or combines the rows itself. Open checks the file
  // exactly as ReadTiff does, without making a raster; then each of Height() NextRow calls
  // writes the next row, top to bottom, into Stride() bytes at `out`: the very bytes ReadTiff
  // puts in its raster. One Open per reader.
  bool Open(const std::uint8_t* bytes, std::size_t length);
  void NextRow(std::uint8_t* out);

  // Valid after ReadTiff or Open returned true; Raster() only after ReadTiff.
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  std::uint32_t RowBytes() const { return row_bytes_; }  // (width + 7) / 8
  std::uint32_t Stride() const { return stride_; }       // RowBytes rounded up to 4
  const std::uint8_t* Raster() const { return raster_.get(); }

 private:
  bool ParseIfdEntries(std::uint32_t entry_count, std::size_t first_entry, TiffTags* tags,
                       bool big_endian) const;

  // The strips are taken in order. Each gives rows until its row count is reached or its data
  // fail (an invalid code, the end of the data); the next strip's rows follow at once, so a
  // failed strip leaves no gap. Rows after the last strip are black.
  //
  // Starts the next strip that can give rows; false when none is left.
  bool StartStrip();
  // The current strip's next row into `out`; false when the strip ends here (out untouched).
  bool StripRow(std::uint8_t* out);

  std::unique_ptr<std::uint8_t[]> raster_;
  const std::uint8_t* source_ = nullptr;
  std::size_t source_length_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t row_bytes_ = 0;
  std::uint32_t stride_ = 0;

  TiffTags tags_;
  bool big_endian_ = false;
  std::uint32_t rows_per_strip_ = 0;
  std::uint64_t strip_array_at_ = 0;   // several strips: where their offsets lie
  std::uint32_t next_strip_ = 0;
  std::uint32_t strip_rows_left_ = 0;  // rows the current strip may still give
  std::uint64_t copy_from_ = 0;        // uncompressed: where the strip's next row lies
  g4::RowDecoder g4_;  // sized at the first Group 4 strip, then shared by the strips
  bool g4_ready_ = false;
};

#endif  // ETOVASK_DISPLAY_CODEC_TIFF_READER_H_
