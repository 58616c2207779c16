// Byte layout of a .vdb database file. Reader and writer share these numbers so that the two
// cannot drift apart; every reader of them checks its offsets against the file size.
#ifndef ETOVASK_SEARCH_ENGINE_VDB_FORMAT_H_
#define ETOVASK_SEARCH_ENGINE_VDB_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdb {

// Little-endian readers for bytes the caller has already checked to lie inside the file.
inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

// A NUL-terminated UTF-16LE name in a field of `bytes` bytes; one without its NUL ends with
// the field.
inline std::u16string LoadName(const uint8_t* p, size_t bytes) {
  std::u16string name;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const char16_t c = LoadU16(p + i);
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

// File header: a UTF-16 tag, then the table count, then one directory entry per table.
inline constexpr uint32_t kTagBytes = 256;
inline constexpr uint32_t kTableCountOffset = 256;
inline constexpr uint32_t kDirectoryOffset = 260;
inline constexpr uint32_t kDirectoryEntrySize = 252;
inline constexpr uint32_t kDirectoryNameBytes = 244;  // NUL-terminated UTF-16 name
inline constexpr uint32_t kDirectoryTableOffset = 244;
inline constexpr uint32_t kMinFileSize = 512;

// Table header, at the table's offset T.
inline constexpr uint32_t kTableHeaderSize = 24;     // six int32 fields
inline constexpr uint32_t kColumnBlockOffset = 24;   // int32 C, then the descriptors
inline constexpr uint32_t kColumnDescriptorSize = 284;
inline constexpr uint32_t kColumnNameBytes = 256;
inline constexpr uint32_t kColumnStorageKind = 256;
inline constexpr uint32_t kColumnHeapStart = 264;
inline constexpr uint32_t kColumnIndexKind = 272;
inline constexpr uint32_t kColumnIndexOffset = 276;
inline constexpr uint32_t kColumnIndexSize = 280;

enum StorageKind : int32_t {
  kStorageNumber = 0,
  kStorageChar = 1,
  kStorageText = 2,
  kStorageMarkup = 3,
  kStorageBlob = 4,
};

enum IndexKind : int32_t {
  kIndexSorted = 1,
  kIndexCode = 2,
  kIndexPlain = 3,
  kIndexFullText = 5,
};

// Bytes a field of that storage kind takes in a row; unknown kinds take none.
inline constexpr uint32_t StorageWidth(int32_t kind) {
  switch (kind) {
    case kStorageNumber: return 4;
    case kStorageChar: return 2;
    case kStorageText:
    case kStorageMarkup:
    case kStorageBlob: return 4;
    default: return 0;
  }
}

// Code table: one uint16 record number per 16-bit code.
inline constexpr uint32_t kCodeTableEntries = 65536;
inline constexpr uint32_t kCodeTableBytes = 2 * kCodeTableEntries;
inline constexpr uint16_t kCodeTableNone = 0xFFFF;
// A sorted index stores 16-bit entries up to this many rows, 32-bit ones beyond.
inline constexpr int64_t kSortedIndexShortRows = 65536;

// Full-text index data: header, record starts, optional sub-record table, character
// directory of 65537 int32, then the postings.
inline constexpr uint32_t kFullTextHeaderSize = 12;
inline constexpr uint32_t kCharDirectoryEntries = 65537;
inline constexpr uint32_t kCharDirectoryBytes = 4 * kCharDirectoryEntries;  // 262148
inline constexpr uint32_t kPostingBlock = 1024;

// Layout word of a full-text term: run start (bits 0-15), '?' count (bits 16-27), open gap (31).
inline constexpr uint32_t kGapStartMask = 0xFFFF;
inline constexpr uint32_t kGapCountShift = 16;
inline constexpr uint32_t kGapCountMax = 0xFFF;
inline constexpr uint32_t kGapOpen = 0x80000000u;
inline constexpr int kMaxTermLiterals = 1024;

}  // namespace vdb

#endif  // ETOVASK_SEARCH_ENGINE_VDB_FORMAT_H_
