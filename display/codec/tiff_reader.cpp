#include "display/codec/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "display/codec/g4_codes.h"

namespace {

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::size_t kEntrySize = 12;

std::uint16_t Read16(const std::uint8_t* p, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                    : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t Read32(const std::uint8_t* p, bool big_endian) {
  return big_endian ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                          std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]}
                    : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                          std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]};
}

// A value that fits in the entry: a SHORT lies in the field's first two bytes in either byte
// order; anything else is read as all four.
std::uint32_t ReadValue(const std::uint8_t* field, std::uint16_t type, bool big_endian) {
  return type == kTypeShort ? Read16(field, big_endian) : Read32(field, big_endian);
}

// Built at compile time, so no decoder can run before its table exists.
struct BitReversal {
  std::uint8_t table[256] = {};
  constexpr BitReversal() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      table[i] = static_cast<std::uint8_t>(r);
    }
  }
};
constexpr BitReversal kBitReversal;

// Takes coded bits first bit first. Past the end of the data it feeds 0 bits and keeps count,
// so the decoder can ask after each code whether the code really lay inside the data: nothing
// decoded from the feed is ever kept.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t length, std::uint64_t first_bit,
            bool lsb_first)
      : data_(data), length_(length), end_bit_(std::uint64_t{length} * 8),
        reverse_(lsb_first ? kBitReversal.table : nullptr) {
    next_byte_ = static_cast<std::size_t>(first_bit >> 3);
    position_ = first_bit & ~std::uint64_t{7};
    Refill();
    Skip(static_cast<int>(first_bit & 7));
  }

  // The next n bits (n <= 25), first bit most significant.
  std::uint32_t Peek(int n) {
    if (count_ < n) Refill();
    return static_cast<std::uint32_t>(window_ >> (64 - n));
  }
  void Skip(int n) {
    if (count_ < n) Refill();
    window_ <<= n;
    count_ -= n;
    position_ += static_cast<std::uint64_t>(n);
  }
  // True once a code took bits beyond the data.
  bool Overrun() const { return position_ > end_bit_; }

 private:
  void Refill() {
    while (count_ <= 56) {
      std::uint8_t b = 0;
      if (next_byte_ < length_) {
        b = data_[next_byte_];
        if (reverse_) b = reverse_[b];
      }
      ++next_byte_;
      window_ |= std::uint64_t{b} << (56 - count_);
      count_ += 8;
    }
  }

  const std::uint8_t* data_;
  std::size_t length_;
  std::uint64_t end_bit_;
  const std::uint8_t* reverse_;
  std::size_t next_byte_ = 0;
  std::uint64_t position_ = 0;  // bit position of the window's first bit
  std::uint64_t window_ = 0;    // valid bits at the top
  int count_ = 0;
};

// Sets pixels [x0, x1) of a row to white (1 bits, leftmost pixel in the high bit).
inline void PaintWhite(std::uint8_t* row, std::int64_t x0, std::int64_t x1) {
  if (x0 >= x1) return;
  const std::size_t b0 = static_cast<std::size_t>(x0 >> 3);
  const std::size_t b1 = static_cast<std::size_t>((x1 - 1) >> 3);
  const std::uint8_t m0 = static_cast<std::uint8_t>(0xFF >> (x0 & 7));
  const std::uint8_t m1 = static_cast<std::uint8_t>(0xFF << (7 - ((x1 - 1) & 7)));
  if (b0 == b1) {
    row[b0] |= m0 & m1;
    return;
  }
  row[b0] |= m0;
  std::memset(row + b0 + 1, 0xFF, b1 - b0 - 1);
  row[b1] |= m1;
}

// Reads one run: any number of make-up codes, then a terminating code. False on the error leaf
// or when the codes run past the data. Lengths add up saturating at `limit`, which is at least
// the row width: the caller limits positions to the width anyway, and an endless chain of
// make-up codes must not overflow.
inline bool ReadRun(BitReader& bits, const g4::RunEntry* table, std::int64_t limit,
                    std::int64_t* run) {
  std::int64_t total = 0;
  for (;;) {
    const g4::RunEntry& e = table[bits.Peek(g4::kMaxRunCodeBits)];
    bits.Skip(e.bits);
    if (e.kind == g4::kError || bits.Overrun()) return false;
    total = std::min(total + e.run, limit);
    if (e.kind == g4::kTerminating) break;
  }
  *run = total;
  return true;
}

}  // namespace

CTiffReader::CTiffReader() = default;
CTiffReader::~CTiffReader() = default;

bool CTiffReader::ParseIfdEntries(std::uint32_t entry_count, std::size_t first_entry,
                                  TiffTags* tags, bool big_endian) const {
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    const std::size_t at = first_entry + std::size_t{i} * kEntrySize;
    const std::uint8_t* e = source_ + at;
    const std::uint16_t tag = Read16(e, big_endian);
    const std::uint16_t type = Read16(e + 2, big_endian);
    const std::uint32_t count = Read32(e + 4, big_endian);
    const std::uint8_t* field = e + 8;
    const std::uint32_t value = ReadValue(field, type, big_endian);
    switch (tag) {
      case 256: tags->image_width = value; break;
      case 257: tags->image_length = value; break;
      case 258:
        // Listing several samples makes the check against 1 fail, as it must.
        tags->bits_per_sample = static_cast<std::uint16_t>(count <= 1 ? value : std::min<std::uint32_t>(count, 0xFFFF));
        break;
      case 259: tags->compression = static_cast<std::uint16_t>(value); break;
      case 262: tags->photometric = static_cast<std::uint16_t>(value); break;
      case 266: tags->fill_order = static_cast<std::uint16_t>(value); break;
      case 273:
        tags->strip_offsets_type = type;
        tags->strip_count = count;
        // Values that do not fit in the entry leave a 32-bit offset there, whatever the type.
        tags->strip_offsets = (type == kTypeShort && count <= 2) || (type != kTypeShort && count <= 1)
                                  ? value
                                  : Read32(field, big_endian);
        tags->strip_offsets_field = static_cast<std::uint32_t>(at + 8);
        break;
      case 277: tags->samples_per_pixel = static_cast<std::uint16_t>(value); break;
      case 278:
        tags->rows_per_strip = value;
        tags->has_rows_per_strip = true;
        break;
      case 279: tags->strip_byte_counts = value; break;
      case 293: tags->t6_options = static_cast<std::uint16_t>(value); break;
      default: break;
    }
  }
  return true;
}

bool CTiffReader::ReadTiff(const std::uint8_t* bytes, std::size_t length) {
  raster_.reset();
  if (bytes == nullptr || length < 8) return false;
  source_ = bytes;
  source_length_ = length;

  bool big_endian;
  if (bytes[0] == 'I' && bytes[1] == 'I') {
    big_endian = false;
  } else if (bytes[0] == 'M' && bytes[1] == 'M') {
    big_endian = true;
  } else {
    return false;
  }
  // The version (42) is not checked: files that carry another value still decode.
  const std::uint64_t ifd = Read32(bytes + 4, big_endian);
  if (ifd + 2 > length) return false;
  const std::uint32_t entry_count = Read16(bytes + ifd, big_endian);
  const std::uint64_t first_entry = ifd + 2;
  const std::uint64_t next_ifd_at = first_entry + std::uint64_t{entry_count} * kEntrySize;
  if (next_ifd_at + 4 > length) return false;
  if (Read32(bytes + next_ifd_at, big_endian) != 0) return false;  // single images only

  TiffTags tags;
  if (!ParseIfdEntries(entry_count, static_cast<std::size_t>(first_entry), &tags, big_endian))
    return false;
  if (tags.bits_per_sample != 1) return false;
  if (tags.compression != 1 && tags.compression != 4) return false;
  if (tags.image_width == 0 || tags.image_length == 0 || tags.image_width > kMaxDimension ||
      tags.image_length > kMaxDimension ||
      std::uint64_t{tags.image_width} * tags.image_length > kMaxPixels)
    return false;

  width_ = tags.image_width;
  height_ = tags.image_length;
  row_bytes_ = (width_ + 7) / 8;
  stride_ = (row_bytes_ + 3) & ~3u;
  const std::size_t raster_size = std::size_t{stride_} * height_;  // at most 128 MiB
  raster_.reset(new (std::nothrow) std::uint8_t[raster_size]());
  if (!raster_) return false;

  if (tags.strip_offsets_type != kTypeShort && tags.strip_offsets_type != kTypeLong) return false;

  // A file without RowsPerStrip holds its image in one strip, as TIFF's default says.
  const std::uint32_t rows_per_strip = tags.has_rows_per_strip ? tags.rows_per_strip : height_;
  std::uint32_t row_cursor = 0;

  if (tags.strip_count == 1) {
    if (tags.compression == 1) {
      CopyUncompressedStrip(&row_cursor, tags.strip_offsets, height_);
    } else {
      DecodeG4Strip(tags, &row_cursor, std::uint64_t{tags.strip_offsets} * 8,
                    std::min(rows_per_strip, height_));
    }
  } else if (tags.strip_count > 1) {
    const std::uint64_t element = tags.strip_offsets_type == kTypeShort ? 2 : 4;
    const std::uint64_t array_bytes = element * tags.strip_count;
    const std::uint64_t array_at = array_bytes <= 4 ? tags.strip_offsets_field : tags.strip_offsets;
    if (array_at + array_bytes > length) return false;
    for (std::uint32_t i = 0; i < tags.strip_count && row_cursor < height_; ++i) {
      const std::uint8_t* p = bytes + array_at + element * i;
      const std::uint32_t offset = element == 2 ? Read16(p, big_endian) : Read32(p, big_endian);
      // The last strip holds what remains; strips beyond the image hold nothing.
      const std::uint64_t first_row = std::uint64_t{i} * rows_per_strip;
      if (first_row >= height_) break;
      const std::uint32_t rows = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(rows_per_strip, height_ - first_row));
      if (tags.compression == 1) {
        CopyUncompressedStrip(&row_cursor, offset, rows);
      } else {
        DecodeG4Strip(tags, &row_cursor, std::uint64_t{offset} * 8, rows);
      }
    }
  }
  return true;
}

void CTiffReader::CopyUncompressedStrip(std::uint32_t* row_cursor, std::uint64_t offset,
                                        std::uint32_t rows) {
  // The pad bits after the last pixel must read as black, or they would show as grey nibbles
  // in the combined page.
  const std::uint8_t pad_mask =
      (width_ & 7) ? static_cast<std::uint8_t>(0xFF << (8 - (width_ & 7))) : 0xFF;
  for (std::uint32_t k = 0; k < rows && *row_cursor < height_; ++k) {
    const std::uint64_t from = offset + std::uint64_t{k} * row_bytes_;
    if (from + row_bytes_ > source_length_) return;  // the strip is cut short: stop here
    std::uint8_t* out = raster_.get() + std::size_t{*row_cursor} * stride_;
    std::memcpy(out, source_ + from, row_bytes_);
    out[row_bytes_ - 1] &= pad_mask;
    ++*row_cursor;
  }
}

bool CTiffReader::DecodeG4Strip(const TiffTags& tags, std::uint32_t* row_cursor,
                                std::uint64_t first_bit, std::uint32_t rows) {
  if (rows == 0) return true;
  if (first_bit >= std::uint64_t{source_length_} * 8) return false;
  BitReader bits(source_, source_length_, first_bit, tags.fill_order == 2);
  const g4::ModeEntry* mode_table = g4::ModeTable();
  const g4::RunEntry* run_table[2] = {g4::RunTable(0), g4::RunTable(1)};

  const std::int64_t width = width_;
  // A legal row has at most width + 2 changes (every pixel boundary, plus two at the end);
  // a row that would need more is not a valid code stream.
  const std::size_t capacity = std::size_t{width_} + 3;
  std::vector<std::int32_t> lists(2 * capacity);
  std::int32_t* reference = lists.data();
  std::int32_t* current = lists.data() + capacity;
  std::size_t reference_count = 0;  // empty: an all-white row above the first

  for (std::uint32_t r = 0; r < rows && *row_cursor < height_; ++r) {
    std::uint8_t* row = raster_.get() + std::size_t{*row_cursor} * stride_;
    std::size_t current_count = 0;
    std::int64_t a0 = -1;
    int colour = 0;  // 0 white, 1 black
    std::size_t ri = 0;
    bool ok = true;

    while (a0 < width) {
      const g4::ModeEntry m = mode_table[bits.Peek(g4::kMaxModeCodeBits)];
      bits.Skip(m.bits);
      if (m.mode == g4::kExtension || m.mode == g4::kEolPrefix) {
        bits.Skip(3);
        if (bits.Overrun()) { ok = false; break; }
        continue;
      }
      if (bits.Overrun()) { ok = false; break; }

      // b1: the first change right of a0 to the colour opposite the current one; b2 the next.
      // Entry i of a list changes to black when i is even and to white when i is odd.
      if (ri > 0) --ri;
      while (ri < reference_count && reference[ri] <= a0) ++ri;
      if (ri < reference_count && static_cast<int>((ri & 1) ^ 1) == colour) ++ri;
      const std::int64_t b1 = ri < reference_count ? reference[ri] : width;
      const std::int64_t b2 = ri + 1 < reference_count ? reference[ri + 1] : width;
      if (a0 < 0) a0 = 0;

      if (m.mode == g4::kPass) {
        if (colour == 0) PaintWhite(row, a0, std::min(b2, width));
        a0 = b2;
      } else if (m.mode == g4::kHorizontal) {
        std::int64_t run1, run2;
        if (!ReadRun(bits, run_table[colour], width, &run1) ||
            !ReadRun(bits, run_table[colour ^ 1], width, &run2)) {
          ok = false;
          break;
        }
        const std::int64_t a1 = std::min(a0 + run1, width);
        const std::int64_t a2 = std::min(a0 + run1 + run2, width);
        if (colour == 0) {
          PaintWhite(row, a0, a1);
        } else {
          PaintWhite(row, a1, a2);
        }
        if (current_count + 2 > capacity) { ok = false; break; }
        current[current_count++] = static_cast<std::int32_t>(a1);
        current[current_count++] = static_cast<std::int32_t>(a2);
        a0 = a2;
      } else {
        static constexpr int kOffset[] = {0, 1, 2, 3, -1, -2, -3};
        const int d = kOffset[m.mode];
        std::int64_t a1 = b1 + d;
        if (d >= 0) a1 = std::min(a1, width);
        // A change left of a0 would paint backwards; no encoder writes it.
        if (a1 < a0 || current_count + 1 > capacity) { ok = false; break; }
        if (colour == 0) PaintWhite(row, a0, a1);
        current[current_count++] = static_cast<std::int32_t>(a1);
        colour ^= 1;
        a0 = a1;
      }
    }

    if (!ok) {
      // The row being decoded is not kept; it and the rows after it stay black.
      std::memset(row, 0, stride_);
      return false;
    }
    ++*row_cursor;
    std::swap(reference, current);
    reference_count = current_count;
  }
  return true;
}
