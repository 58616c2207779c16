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

// Bytes per element of the strip-offset array.
std::uint32_t OffsetSize(const TiffTags& tags) { return tags.strip_offsets_type == kTypeShort ? 2 : 4; }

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
  if (!Open(bytes, length)) return false;
  // Not cleared: NextRow writes every byte of every row.
  raster_.reset(new (std::nothrow) std::uint8_t[std::size_t{stride_} * height_]);  // <= 128 MiB
  if (!raster_) return false;
  for (std::uint32_t y = 0; y < height_; ++y) NextRow(raster_.get() + std::size_t{y} * stride_);
  return true;
}

bool CTiffReader::Open(const std::uint8_t* bytes, std::size_t length) {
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
  if (tags.strip_offsets_type != kTypeShort && tags.strip_offsets_type != kTypeLong) return false;
  if (tags.strip_count > 1) {
    const std::uint64_t array_bytes = std::uint64_t{OffsetSize(tags)} * tags.strip_count;
    strip_array_at_ = array_bytes <= 4 ? tags.strip_offsets_field : tags.strip_offsets;
    if (strip_array_at_ + array_bytes > length) return false;
  }
  tags_ = tags;
  big_endian_ = big_endian;
  // A file without RowsPerStrip holds its image in one strip, as TIFF's default says.
  rows_per_strip_ = tags.has_rows_per_strip ? tags.rows_per_strip : height_;
  next_strip_ = 0;
  strip_rows_left_ = 0;
  g4_ready_ = false;
  return true;
}

void CTiffReader::NextRow(std::uint8_t* out) {
  for (;;) {
    if (strip_rows_left_ > 0) {
      if (StripRow(out)) {
        --strip_rows_left_;
        return;
      }
      // Cut short or invalid: the strip ends here, and the next one goes on at this row.
      strip_rows_left_ = 0;
    }
    if (!StartStrip()) break;
  }
  std::memset(out, 0, stride_);  // no strip left: black
}

bool CTiffReader::StartStrip() {
  while (next_strip_ < tags_.strip_count) {
    const std::uint32_t i = next_strip_++;
    std::uint32_t offset;
    std::uint32_t rows;
    if (tags_.strip_count == 1) {
      offset = tags_.strip_offsets;
      // One uncompressed strip holds every row, whatever RowsPerStrip says.
      rows = tags_.compression == 1 ? height_ : std::min(rows_per_strip_, height_);
    } else {
      // The last strip holds what remains; strips beyond the image hold nothing.
      const std::uint64_t first_row = std::uint64_t{i} * rows_per_strip_;
      if (first_row >= height_) break;
      rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows_per_strip_, height_ - first_row));
      const std::uint8_t* p = source_ + strip_array_at_ + std::uint64_t{OffsetSize(tags_)} * i;
      offset = OffsetSize(tags_) == 2 ? Read16(p, big_endian_) : Read32(p, big_endian_);
    }
    if (rows == 0) continue;
    if (tags_.compression == 1) {
      copy_from_ = offset;
    } else {
      // A strip that starts outside the data gives no rows.
      const std::uint64_t first_bit = std::uint64_t{offset} * 8;
      if (first_bit >= std::uint64_t{source_length_} * 8) continue;
      if (!g4_ready_) {
        if (!g4_.Init(width_, stride_)) continue;
        g4_ready_ = true;
      }
      g4_.StartStrip(source_, source_length_, first_bit, tags_.fill_order == 2);
    }
    strip_rows_left_ = rows;
    return true;
  }
  next_strip_ = tags_.strip_count;
  return false;
}

bool CTiffReader::StripRow(std::uint8_t* out) {
  if (tags_.compression == 4) return g4_.DecodeRow(out);
  if (copy_from_ + row_bytes_ > source_length_) return false;
  std::memcpy(out, source_ + copy_from_, row_bytes_);
  copy_from_ += row_bytes_;
  // The pad bits after the last pixel must read as black, or they would show as grey nibbles
  // in the combined page.
  if (width_ & 7) out[row_bytes_ - 1] &= static_cast<std::uint8_t>(0xFF << (8 - (width_ & 7)));
  std::memset(out + row_bytes_, 0, stride_ - row_bytes_);
  return true;
}
