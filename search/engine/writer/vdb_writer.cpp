/*
 * Collects tables in memory and serialises them into one little-endian byte image. Callers add
 * columns and rows and fill in fields; DatabaseBuilder::Build then writes the tag and table
 * directory and appends the bytes of each TableBuilder::Build. A table is laid out as header and
 * column descriptors, fixed-width rows, heap, item list and indexes, and its header is patched
 * last, when the offsets are known. Offsets inside a table count from its own start, whereas
 * directory offsets count from the start of the file.
 */
#include "search/engine/writer/vdb_writer.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "platform/file_util.h"
#include "platform/text.h"

namespace vdbwriter {

namespace {

void Append32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v >> 16));
  out->push_back(uint8_t(v >> 24));
}

void Align4(std::vector<uint8_t>* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

// A NUL-terminated UTF-16LE name in a field of `room` bytes.
void PutName(std::vector<uint8_t>* out, size_t at, const std::u16string& name, size_t room) {
  // Keeps one unit back for the terminator, which is not written here: the target bytes must
  // already be zero. A 16-byte field takes 7 units, and a longer name is cut.
  const size_t units = std::min(name.size(), room / 2 - 1);
  for (size_t i = 0; i < units; ++i) {
    (*out)[at + 2 * i] = uint8_t(name[i]);
    (*out)[at + 2 * i + 1] = uint8_t(name[i] >> 8);
  }
}

// Values of these kinds have varying length, so their bytes go to the heap and the row holds only
// an offset.
bool IsHeapKind(int32_t storage) {
  return storage == vdb::kStorageText || storage == vdb::kStorageMarkup ||
         storage == vdb::kStorageBlob;
}

}  // namespace

// Adds neither a byte-order mark nor a terminator; heap values get their length from neighbouring
// offsets.
std::vector<uint8_t> Utf16Le(const std::u16string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// Overwrites bytes in place, so the vector must already reach at + 4.
void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  (*bytes)[at] = uint8_t(value);
  (*bytes)[at + 1] = uint8_t(value >> 8);
  (*bytes)[at + 2] = uint8_t(value >> 16);
  (*bytes)[at + 3] = uint8_t(value >> 24);
}

uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
  // Each byte is widened to unsigned before shifting; as a plain int, a high top byte would be
  // shifted into the sign bit.
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}

uint32_t TableOffset(const std::vector<uint8_t>& file, int index) {
  return GetU32(file, vdb::kDirectoryOffset + size_t{vdb::kDirectoryEntrySize} * size_t(index) +
                          vdb::kDirectoryTableOffset);
}

TableBuilder::TableBuilder(std::u16string name) : name_(std::move(name)) {}

int TableBuilder::AddColumn(std::u16string name, int32_t storage_kind, int32_t index_kind) {
  columns_.push_back(Column{std::move(name), storage_kind, index_kind, false});
  // Rows added earlier gain a default field, so columns and rows may be added in either order.
  for (auto& row : rows_) row.resize(columns_.size());
  return static_cast<int>(columns_.size()) - 1;
}

int32_t TableBuilder::AddRow() {
  rows_.emplace_back(columns_.size());
  return static_cast<int32_t>(rows_.size()) - 1;
}

TableBuilder::Field& TableBuilder::At(int32_t row, int column) {
  // Both lookups are checked and throw std::out_of_range; a negative number becomes a huge size_t
  // and is caught the same way.
  return rows_.at(size_t(row)).at(size_t(column));
}

void TableBuilder::SetNumber(int32_t row, int column, int32_t value) {
  At(row, column).number = value;
}
void TableBuilder::SetChar(int32_t row, int column, char16_t value) {
  At(row, column).number = value;
}
void TableBuilder::SetText(int32_t row, int column, std::u16string value) {
  Field& f = At(row, column);
  f.bytes = Utf16Le(value);
  // Drops the part list of an earlier SetTextParts, whose starts would no longer match the new
  // text.
  f.parts.clear();
}
void TableBuilder::SetTextParts(int32_t row, int column, std::vector<std::u16string> parts) {
  Field& f = At(row, column);
  std::u16string whole;
  // The parts are joined with no separator: "ab" and "c" are stored as "abc", and only the part
  // list remembers the boundary.
  for (const auto& p : parts) whole += p;
  f.bytes = Utf16Le(whole);
  f.parts = std::move(parts);
  // The flag belongs to the column, so one such field gives the full-text index part tables for
  // every row.
  columns_.at(size_t(column)).parts = true;
}
void TableBuilder::SetBlob(int32_t row, int column, std::vector<uint8_t> value) {
  At(row, column).bytes = std::move(value);
}
void TableBuilder::AddItem(std::vector<uint8_t> item) { items_.push_back(std::move(item)); }

// Gives a field as text for the sorted and full-text indexes: numbers in decimal, a char as one
// unit, and heap bytes decoded as UTF-16LE.
std::u16string TableBuilder::TextOf(int32_t row, int column) const {
  const Field& f = rows_[size_t(row)][size_t(column)];
  switch (columns_[size_t(column)].storage) {
    case vdb::kStorageNumber: return platform::Format(u"%d", {f.number});
    case vdb::kStorageChar: return std::u16string(1, char16_t(f.number));
    default: {
      std::u16string s(f.bytes.size() / 2, u'\0');
      for (size_t i = 0; i < s.size(); ++i) s[i] = char16_t(f.bytes[2 * i] | (f.bytes[2 * i + 1] << 8));
      return s;
    }
  }
}

// Builds a direct lookup from a 16-bit code to the first row that has it. The code is the first
// unit of a heap value, or the low 16 bits of a number, so 65537 is filed under 1.
std::vector<uint8_t> TableBuilder::CodeIndex(int column) const {
  std::vector<uint16_t> table(vdb::kCodeTableEntries, vdb::kCodeTableNone);
  // Row numbers are stored in 16 bits and kCodeTableNone marks an unused code, so rows from that
  // number on are left out.
  for (size_t r = 0; r < rows_.size() && r < vdb::kCodeTableNone; ++r) {
    const Field& f = rows_[r][size_t(column)];
    uint16_t code = 0;
    if (IsHeapKind(columns_[size_t(column)].storage)) {
      // An empty text has no first unit and gets no entry.
      if (f.bytes.size() < 2) continue;
      code = uint16_t(f.bytes[0] | (f.bytes[1] << 8));
    } else {
      code = uint16_t(f.number);
    }
    if (table[code] == vdb::kCodeTableNone) table[code] = uint16_t(r);  // the first row wins
  }
  std::vector<uint8_t> out;
  out.reserve(vdb::kCodeTableBytes);
  for (uint16_t v : table) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}

// Returns the row numbers in key order, not the keys. The sort is stable, so rows with equal keys
// stay in record order.
std::vector<uint8_t> TableBuilder::SortedIndex(int column) const {
  std::vector<int32_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  const int32_t storage = columns_[size_t(column)].storage;
  if (storage == vdb::kStorageNumber) {
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return rows_[size_t(a)][size_t(column)].number < rows_[size_t(b)][size_t(column)].number;
    });
  } else {
    // The keys are made once up front, because the sort compares each of them many times.
    std::vector<std::u16string> keys(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r) keys[r] = TextOf(int32_t(r), column);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return platform::CompareNoCase(keys[size_t(a)], keys[size_t(b)]) < 0;
    });
  }
  // Nothing in the index states its entry width; the row count alone decides between 2 and 4
  // bytes.
  const bool wide = int64_t(rows_.size()) > vdb::kSortedIndexShortRows;
  std::vector<uint8_t> out;
  for (int32_t r : order) {
    if (wide) {
      Append32(&out, uint32_t(r));
    } else {
      out.push_back(uint8_t(r));
      out.push_back(uint8_t(r >> 8));
    }
  }
  return out;
}

// Gives every unit of every record a position and lists, for each of the 65536 unit values, where
// it occurs. Records "ab" and "b" give starts 0, 3, 5, with 'a' at 0 and 'b' at 1 and 3. The extra
// last start closes the final record.
std::vector<uint8_t> TableBuilder::FullTextIndex(int column) const {
  const bool subs = columns_[size_t(column)].parts;
  const uint32_t n = uint32_t(rows_.size());
  std::vector<uint32_t> starts(n + 1);
  std::vector<uint32_t> sub_first(n + 1), sub_starts;
  std::vector<std::vector<uint32_t>> postings(65536);
  uint32_t position = 0;
  for (uint32_t e = 0; e < n; ++e) {
    starts[e] = position;
    const Field& f = rows_[e][size_t(column)];
    const std::u16string text = TextOf(int32_t(e), column);
    sub_first[e] = uint32_t(sub_starts.size());
    if (subs) {
      if (f.parts.empty()) {
        // In a column with parts, a text without any counts as a single part from 0; an empty text
        // has none.
        if (!text.empty()) sub_starts.push_back(0);
      } else {
        uint32_t at = 0;
        for (const auto& p : f.parts) {
          // Part starts count from the start of their record: "ab" and "c" give 0 and 2.
          sub_starts.push_back(at);
          at += uint32_t(p.size());
        }
      }
    }
    // Records and units are visited in order, so each list comes out ascending.
    for (size_t i = 0; i < text.size(); ++i) postings[text[i]].push_back(position + uint32_t(i));
    position += uint32_t(text.size()) + 1;  // one separator position between records
  }
  starts[n] = position;
  sub_first[n] = uint32_t(sub_starts.size());

  std::vector<uint8_t> out;
  const uint32_t tables = 4 * (n + 1) + (subs ? 4 * (n + 1) + 4 * uint32_t(sub_starts.size()) : 0);
  // Offset of the per-unit table, just past the header and start tables; the three words appended
  // first must fill kFullTextHeaderSize.
  const uint32_t d = vdb::kFullTextHeaderSize + tables;
  Append32(&out, n);
  Append32(&out, d);
  Append32(&out, subs ? 1 : 0);
  for (uint32_t v : starts) Append32(&out, v);
  if (subs) {
    for (uint32_t v : sub_first) Append32(&out, v);
    for (uint32_t v : sub_starts) Append32(&out, v);
  }
  uint32_t entry = 0;
  for (uint32_t c = 0; c < 65536; ++c) {
    // Running totals counted in positions, not bytes: the list for unit c runs from entry c up to
    // entry c + 1, and the extra total after the loop closes the last one.
    Append32(&out, entry);
    entry += uint32_t(postings[c].size());
  }
  Append32(&out, entry);
  for (uint32_t c = 0; c < 65536; ++c) {
    for (uint32_t p : postings[c]) Append32(&out, p);
  }
  return out;
}

// Lays out one table. The heap is built first because the rows need its value offsets.
std::vector<uint8_t> TableBuilder::Build() const {
  const uint32_t c = uint32_t(columns_.size());
  const uint32_t r = uint32_t(rows_.size());
  std::vector<uint32_t> field_offset(c);
  uint32_t width = 0;
  for (uint32_t i = 0; i < c; ++i) {
    field_offset[i] = width;
    width += vdb::StorageWidth(columns_[i].storage);
  }
  // Heap: one area per heap column, values in row order.
  std::vector<uint8_t> heap;
  std::vector<uint32_t> heap_start(c, 0);
  std::vector<std::vector<uint32_t>> value_at(c);
  for (uint32_t i = 0; i < c; ++i) {
    if (!IsHeapKind(columns_[i].storage)) continue;
    heap_start[i] = uint32_t(heap.size());
    // One offset more than there are rows, so each value ends where the next begins: the texts
    // "ab" and "c" give 0, 4, 6. Offsets count from the column's own heap area.
    value_at[i].resize(r + 1);
    uint32_t at = 0;
    for (uint32_t row = 0; row < r; ++row) {
      value_at[i][row] = at;
      const auto& bytes = rows_[row][i].bytes;
      heap.insert(heap.end(), bytes.begin(), bytes.end());
      at += uint32_t(bytes.size());
    }
    value_at[i][r] = at;
  }
  Align4(&heap);

  const uint32_t row_area = vdb::kColumnBlockOffset + 4 + vdb::kColumnDescriptorSize * c;
  // Space for r + 1 rows: the extra one carries the closing heap offsets, and its number and char
  // fields stay zero.
  const uint32_t heap_offset = row_area + width * (r + 1);
  std::vector<uint8_t> out(heap_offset, 0);
  for (uint32_t row = 0; row <= r; ++row) {
    for (uint32_t i = 0; i < c; ++i) {
      const size_t at = row_area + size_t(row) * width + field_offset[i];
      const int32_t storage = columns_[i].storage;
      if (IsHeapKind(storage)) {
        PutU32(&out, at, value_at[i][row]);
      } else if (row < r && storage == vdb::kStorageNumber) {
        PutU32(&out, at, uint32_t(rows_[row][i].number));
      } else if (row < r && storage == vdb::kStorageChar) {
        out[at] = uint8_t(rows_[row][i].number);
        out[at + 1] = uint8_t(rows_[row][i].number >> 8);
      }
    }
  }
  out.insert(out.end(), heap.begin(), heap.end());

  uint32_t item_list = 0, item_count = 0;
  if (!items_.empty()) {
    // K = items + 1: items 0 .. K-2 are readable, A[K] repeats the end.
    item_list = uint32_t(out.size());
    item_count = uint32_t(items_.size()) + 1;
    uint32_t at = 0;
    for (const auto& item : items_) {
      Append32(&out, at);
      at += uint32_t(item.size());
    }
    // With items of 3 and 5 bytes the list reads 0, 3, 8, 8 and item_count is 3. Offsets count
    // from the first item byte after the list.
    Append32(&out, at);
    Append32(&out, at);
    for (const auto& item : items_) out.insert(out.end(), item.begin(), item.end());
    Align4(&out);
  }

  std::vector<uint32_t> index_offset(c, 0), index_size(c, 0);
  for (uint32_t i = 0; i < c; ++i) {
    std::vector<uint8_t> data;
    switch (columns_[i].index) {
      case vdb::kIndexSorted: data = SortedIndex(int(i)); break;
      case vdb::kIndexCode: data = CodeIndex(int(i)); break;
      case vdb::kIndexFullText: data = FullTextIndex(int(i)); break;
      // Continues the column loop, not just the switch, so a column without an index keeps offset
      // and size 0.
      default: continue;
    }
    // Must come before the offset is taken, or the offset would point at the padding.
    Align4(&out);
    index_offset[i] = uint32_t(out.size());
    index_size[i] = uint32_t(data.size());
    out.insert(out.end(), data.begin(), data.end());
  }
  Align4(&out);

  // These bytes were reserved as zeros when `out` was created and can be filled in now that the
  // offsets are fixed.
  PutU32(&out, 0, row_area);
  PutU32(&out, 4, r);
  PutU32(&out, 8, heap_offset);
  PutU32(&out, 12, uint32_t(heap.size()));
  PutU32(&out, 16, item_list);
  PutU32(&out, 20, item_count);
  PutU32(&out, 24, c);
  for (uint32_t i = 0; i < c; ++i) {
    const size_t d = vdb::kColumnBlockOffset + 4 + size_t{vdb::kColumnDescriptorSize} * i;
    PutName(&out, d, columns_[i].name, vdb::kColumnNameBytes);
    PutU32(&out, d + vdb::kColumnStorageKind, uint32_t(columns_[i].storage));
    PutU32(&out, d + vdb::kColumnHeapStart, heap_start[i]);
    PutU32(&out, d + vdb::kColumnIndexKind, uint32_t(columns_[i].index));
    PutU32(&out, d + vdb::kColumnIndexOffset, index_offset[i]);
    PutU32(&out, d + vdb::kColumnIndexSize, index_size[i]);
  }
  return out;
}

TableBuilder& DatabaseBuilder::AddTable(std::u16string name) {
  // Each table is held by pointer, so the returned reference stays valid when later tables make
  // the vector grow.
  tables_.push_back(std::make_unique<TableBuilder>(std::move(name)));
  return *tables_.back();
}

std::vector<uint8_t> DatabaseBuilder::Build(const std::u16string& tag) const {
  const uint32_t n = uint32_t(tables_.size());
  // Even a database with few or no tables is padded to the minimum file size.
  const size_t header = std::max<size_t>(vdb::kMinFileSize,
                                         vdb::kDirectoryOffset + size_t{vdb::kDirectoryEntrySize} * n);
  std::vector<uint8_t> out(header, 0);
  PutName(&out, 0, tag, vdb::kTagBytes);
  PutU32(&out, vdb::kTableCountOffset, n);
  for (uint32_t i = 0; i < n; ++i) {
    // Aligning each table's start makes the 4-byte alignment inside the table hold for the whole
    // file too.
    Align4(&out);
    const size_t entry = vdb::kDirectoryOffset + size_t{vdb::kDirectoryEntrySize} * i;
    PutName(&out, entry, tables_[i]->name(), vdb::kDirectoryNameBytes);
    PutU32(&out, entry + vdb::kDirectoryTableOffset, uint32_t(out.size()));
    std::vector<uint8_t> table = tables_[i]->Build();
    out.insert(out.end(), table.begin(), table.end());
  }
  return out;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // A new file beside the old one, renamed into place: a program reading the old file while it
  // runs keeps reading the old file, never one cut short or half rewritten under it.
  return platform::WriteFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool DatabaseBuilder::WriteFile(const std::string& path) const {
  return WriteBytes(path, Build());
}

std::vector<uint8_t> DiskIdBytes(int disc, const std::u16string& tail) {
  // The UTF-16LE byte-order mark, written by hand because Utf16Le adds none.
  std::vector<uint8_t> out = {0xFF, 0xFE};
  std::vector<uint8_t> text =
      Utf16Le(u"VELNOR,TOVASK1.0,2000-10-1," + platform::Format(u"%d", {disc}) + u",TORVENA" + tail);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

}  // namespace vdbwriter
