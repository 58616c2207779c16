#include "display/codec/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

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
      tags.image_length > kMaxDimension)
    return false;

  width_ = tags.image_width;
  height_ = tags.image_length;
  row_bytes_ = (width_ + 7) / 8;
  stride_ = (row_bytes_ + 3) & ~3u;
  const std::size_t raster_size = std::size_t{stride_} * height_;  // at most 128 MiB
  // Not cleared here: every row is written whole when its strip reaches it, and the rows no
  // strip reached are blackened at the end, so no byte is written twice.
  raster_.reset(new (std::nothrow) std::uint8_t[raster_size]);
  if (!raster_) return false;

  if (tags.strip_offsets_type != kTypeShort && tags.strip_offsets_type != kTypeLong) {
    raster_.reset();
    return false;
  }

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
    if (array_at + array_bytes > length) {
      raster_.reset();
      return false;
    }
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
  // Rows are written in order, so the ones no strip finished are exactly those from the cursor.
  std::memset(raster_.get() + std::size_t{row_cursor} * stride_, 0,
              std::size_t{height_ - row_cursor} * stride_);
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
    std::memset(out + row_bytes_, 0, stride_ - row_bytes_);
    ++*row_cursor;
  }
}

bool CTiffReader::DecodeG4Strip(const TiffTags& tags, std::uint32_t* row_cursor,
                                std::uint64_t first_bit, std::uint32_t rows) {
  if (rows == 0) return true;
  if (first_bit >= std::uint64_t{source_length_} * 8) return false;
  if (!g4_ready_) {
    if (!g4_.Init(width_, stride_)) return false;
    g4_ready_ = true;
  }
  g4_.StartStrip(source_, source_length_, first_bit, tags.fill_order == 2);
  for (std::uint32_t r = 0; r < rows && *row_cursor < height_; ++r) {
    // A failed row is left unwritten; it and the rows after it are blackened at the end
    // unless a later strip reaches them.
    if (!g4_.DecodeRow(raster_.get() + std::size_t{*row_cursor} * stride_)) return false;
    ++*row_cursor;
  }
  return true;
}
