/*
 * Opens one table of the database file and answers questions about it: single fields, whole rows
 * as result-document text, blobs, list items and index searches. Open checks the header,
 * descriptors, row area and item list against each other and the file, and has to return true
 * before the other calls make sense. Fields live in packed fixed-width rows, which Rows() fetches
 * on first use, and the low-level row readers do no checks of their own. For text, markup and blob
 * columns the row holds only an offset, which HeapSpan turns into a file position and length.
 * Searches go to the column's index object, and the numbers it collects are row numbers that the
 * field readers accept.
 */
#include "search/engine/vdb_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "platform/text.h"
#include "search/engine/column_index.h"
#include "search/engine/full_text_index.h"
#include "search/engine/query_request.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vel_string.h"

namespace {

// Views, so that appending them needs no search for their ends.
constexpr std::u16string_view kFieldClose = u"</field>";

// <field no="n">, n counted from 1, for the first columns: made by the compiler, so that writing
// one is a single append of a known length.
struct FieldTag {
  // The longest prepared tag, for column number 64, takes 11 + 2 + 2 = 15 units, so 16 are enough.
  // The length is kept in `size`, and no terminator is needed.
  char16_t units[16] = {};
  size_t size = 0;
};
// The digit code below writes at most two digits, so this count must stay under 100; number 100
// would give a first "digit" of '0' + 10, which is ':'.
constexpr int32_t kMadeFieldTags = 64;
constexpr std::array<FieldTag, kMadeFieldTags> kFieldTags = [] {
  std::array<FieldTag, kMadeFieldTags> tags{};
  for (int32_t c = 0; c < kMadeFieldTags; ++c) {
    FieldTag& tag = tags[size_t(c)];
    for (char16_t unit : std::u16string_view(u"<field no=\"")) tag.units[tag.size++] = unit;
    const int32_t no = c + 1;
    // For c = 0 the number is 1 and only the units digit is written; for c = 11 it is 12, written
    // as '1' then '2'.
    if (no >= 10) tag.units[tag.size++] = char16_t(u'0' + no / 10);
    tag.units[tag.size++] = char16_t(u'0' + no % 10);
    tag.units[tag.size++] = u'"';
    tag.units[tag.size++] = u'>';
  }
  return tags;
}();

// What the field writers need of the two kinds of text they append to.
void Put(std::u16string* text, std::u16string_view v) { text->append(v); }
void Put(CVelString* text, std::u16string_view v) { text->Append(v); }
size_t Length(const std::u16string& text) { return text.size(); }
size_t Length(const CVelString& text) { return static_cast<size_t>(text.GetLength()); }
// Cut undoes a partly written field, so `length` is one that Length returned earlier for the same
// text.
void Cut(std::u16string* text, size_t length) { text->resize(length); }
void Cut(CVelString* text, size_t length) { text->Truncate(static_cast<int32_t>(length)); }
// Grows the text by n units and returns where they start, for the caller to fill. The pointer
// holds only until the text next changes size.
char16_t* Room(std::u16string* text, size_t n) {
  const size_t old = text->size();
  text->resize(old + n);
  return text->data() + old;
}
char16_t* Room(CVelString* text, size_t n) {
  // AppendRoom takes an int32_t, so a larger count would change its value in the cast; it is
  // reported as an allocation failure instead.
  if (n > size_t{INT32_MAX}) throw std::bad_alloc();
  return text->AppendRoom(static_cast<int32_t>(n));
}

// `column` counts from 0 and must not be negative, since a negative one would pass the test below
// and index far outside the table. Column 63 still uses a prepared tag; column 64 is spelled out
// as number 65.
template <typename Text>
void AppendFieldOpen(int32_t column, Text* text) {
  if (column < kMadeFieldTags) {
    const FieldTag& tag = kFieldTags[size_t(column)];
    Put(text, std::u16string_view(tag.units, tag.size));
    return;
  }
  Put(text, u"<field no=\"");
  Put(text, platform::Decimal(column + 1).view());
  Put(text, u"\">");
}

using vdb::LoadI32;
using vdb::LoadName;
using vdb::LoadU16;
using vdb::LoadU32;

// The relation letters of a variant text and the mask bit each one stands for.
int32_t RelationBit(char16_t c) {
  // Each letter has a bit of its own, so a caller can ask for several relations at once: Y and E
  // together are 2 | 8 = 10. Zero marks a unit that is no relation letter, which Variants relies
  // on to tell letters from the characters they introduce.
  switch (c) {
    case u'F': return 1;
    case u'Y': return 2;
    case u'O': return 4;
    case u'E': return 8;
    case u'G': return 16;
    case u'R': return 32;
    case u'T': return 64;
    default: return 0;
  }
}

}  // namespace

// The constructor and destructor are defined here because the header only forward-declares
// CColumnIndex, and destroying the unique_ptrs in indexes_ needs the complete type.
CVdbTable::CVdbTable() = default;
CVdbTable::~CVdbTable() = default;

// The database pointer is kept but not owned, so the database has to outlive the table. A false
// return leaves the members filled so far as they are, so a table that failed to open is not to be
// queried.
bool CVdbTable::Open(CVdbDatabase* database, std::u16string_view name) {
  name_ = std::u16string(name);
  database_ = database;
  int entry = database->FindTable(name);
  if (entry < 0) return false;
  table_offset_ = database->directory()[size_t(entry)].offset;

  // The four extra bytes take in the column count, which sits right behind the 24-byte header, so
  // one read of 28 bytes covers both.
  uint8_t head[vdb::kTableHeaderSize + 4];
  if (!database->ReadAt(table_offset_, head, sizeof head)) return false;
  // The heap size (bytes 12-15) is never read, and the item-list offset only with K > 0: a
  // writer may leave anything there (a "none" marker such as -1). Heap values are bounded by
  // the file instead.
  int32_t row_area = LoadI32(head + 0);
  rows_ = LoadI32(head + 4);
  int32_t heap = LoadI32(head + 8);
  int32_t item_list = LoadI32(head + 16);
  items_ = LoadI32(head + 20);
  int32_t columns = LoadI32(head + 24);
  // Signs are checked before the casts to uint64_t below, where a negative count would turn into a
  // huge one.
  if (rows_ < 0 || heap < 0 || items_ < 0 || columns < 0) return false;
  if (items_ > 0 && item_list < 0) return false;
  // With 3 columns the descriptors take 3 * 284 = 852 bytes and the rows must start at 24 + 4 +
  // 852 = 880 from the table's offset.
  const uint64_t descriptors = uint64_t{vdb::kColumnDescriptorSize} * uint64_t(columns);
  const uint64_t rows_at = vdb::kColumnBlockOffset + 4 + descriptors;
  // The rows follow the descriptors directly; a header that says otherwise is damaged.
  if (uint64_t(row_area) != rows_at || heap < row_area) return false;
  // Checked before the buffer is allocated, so that a damaged column count cannot ask for more
  // memory than the file has bytes.
  if (!database->InFile(table_offset_ + vdb::kColumnBlockOffset + 4, descriptors)) return false;

  std::vector<uint8_t> block(static_cast<size_t>(descriptors));
  if (!database->ReadAt(table_offset_ + vdb::kColumnBlockOffset + 4, block.data(), block.size())) {
    return false;
  }
  columns_.resize(size_t(columns));
  // Field offsets are not stored in the file; they are the running sum of the widths before them.
  // Number, char and text columns get offsets 0, 4 and 6 in a row of 10 bytes. Fields are
  // therefore unaligned and have to be read through the byte loaders. A column of unknown kind
  // adds no width and shares its offset with the next column.
  uint64_t width = 0;
  for (int32_t c = 0; c < columns; ++c) {
    const uint8_t* d = block.data() + size_t{vdb::kColumnDescriptorSize} * size_t(c);
    VdbColumn& col = columns_[size_t(c)];
    col.name = LoadName(d, vdb::kColumnNameBytes);
    col.storage_kind = LoadI32(d + vdb::kColumnStorageKind);
    col.heap_start = LoadI32(d + vdb::kColumnHeapStart);
    col.index_kind = LoadI32(d + vdb::kColumnIndexKind);
    col.index_offset = LoadI32(d + vdb::kColumnIndexOffset);
    col.index_size = LoadI32(d + vdb::kColumnIndexSize);
    col.row_offset = static_cast<uint32_t>(width);
    width += vdb::StorageWidth(col.storage_kind);
  }
  row_width_ = static_cast<uint32_t>(width);

  // The row area must hold R + 1 rows: the extra one closes the heap values of the last row.
  const uint64_t area = uint64_t(heap - row_area);
  // For 100 rows of 10 bytes this is 101 * 10 = 1010 bytes. A larger gap before the heap is
  // accepted, a smaller one is not.
  const uint64_t needed = (uint64_t(rows_) + 1) * width;
  if (needed > area) return false;
  if (!rows_region_.Bind(database, table_offset_ + rows_at, needed)) return false;

  heap_offset_ = table_offset_ + uint64_t(heap);

  if (items_ > 0) {
    const uint64_t at = table_offset_ + uint64_t(item_list);
    // K items have K + 1 offsets, and the item data starts right behind them: for K = 3 that is 16
    // bytes after the list's start.
    const uint64_t bytes = 4 * (uint64_t(items_) + 1);
    if (!database->InFile(at, bytes)) return false;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (!database->ReadAt(at, raw.data(), raw.size())) return false;
    item_offsets_.resize(size_t(items_) + 1);
    for (size_t i = 0; i < item_offsets_.size(); ++i) item_offsets_[i] = LoadI32(&raw[4 * i]);
    item_data_offset_ = at + bytes;
  }

  // Kept the same length as columns_, with null for a column that has no index, so one column
  // number serves both vectors and the searches test for null. The indexes are opened last because
  // each is handed this table, whose columns, rows and heap position are set by then.
  indexes_.resize(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    std::unique_ptr<CColumnIndex> index;
    int mode = CColumnIndex::kLoadIntoMemory;
    switch (columns_[c].index_kind) {
      case vdb::kIndexSorted: index = std::make_unique<CSortedIndex>(); break;
      case vdb::kIndexCode: index = std::make_unique<CCodeIndex>(); break;
      case vdb::kIndexPlain: index = std::make_unique<CPlainColumn>(); break;
      case vdb::kIndexFullText:
        index = std::make_unique<CTextIndex>();
        mode = CColumnIndex::kReadFromFile;
        break;
      // An unknown index kind is no error: the table opens and that column merely cannot be
      // searched.
      default: break;
    }
    // The index is opened by its own column's name, which is always found: an index that
    // still fails to open has data outside the file or contradicting itself (a file cut short
    // or being written). That is damage to the structure, and the table does not open: a
    // table that would find nothing through one of its indexes answers wrongly, not failing.
    if (index && !index->Open(this, columns_[c].name, mode)) return false;
    indexes_[c] = std::move(index);
  }
  // Variants depends on exactly this shape: it looks a character up through the index of column 0
  // and reads its variants from column 1. The size test comes first because the others index both
  // columns.
  variant_table_ = columns_.size() >= 2 && columns_[0].storage_kind == vdb::kStorageChar &&
                   columns_[0].index_kind == vdb::kIndexCode &&
                   columns_[1].storage_kind == vdb::kStorageText;
  return true;
}

// Compares names without regard to case; when several columns match, the first one wins.
int CVdbTable::FindColumn(std::u16string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (platform::EqualsNoCase(columns_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

bool CVdbTable::HasColumn(const QueryRequest& request) const {
  // The cast turns a negative column into a large number (-1 becomes 4294967295), so one
  // comparison rejects both ends of the range.
  return static_cast<uint32_t>(request.column) < columns_.size();
}

bool CVdbTable::Rows() const {
  // Only a successful read is remembered. After a failure the pointer stays null, and the next
  // call asks the region again.
  if (row_area_ == nullptr) row_area_ = rows_region_.data();
  return row_area_ != nullptr;
}

// Needs Rows() to have returned true and `row` to lie in 0 .. rows_; rows_ itself is allowed
// because the closing row is stored too. With 10-byte rows, the field at offset 6 of row 3 starts
// at byte 36. The product is taken in 64 bits, as a large row area would overflow 32.
int32_t CVdbTable::RowInt32(int32_t row, uint32_t field_offset) const {
  return LoadI32(row_area_ + uint64_t(row) * row_width_ + field_offset);
}

char16_t CVdbTable::RowChar(int32_t row, uint32_t field_offset) const {
  const uint8_t* p = row_area_ + uint64_t(row) * row_width_ + field_offset;
  return static_cast<char16_t>(LoadU16(p));
}

bool CVdbTable::HeapValue(int32_t row, int32_t column, uint64_t* offset,
                          uint32_t* length) const {
  if (row < 0 || row >= rows_ || column < 0 || size_t(column) >= columns_.size()) return false;
  // Has to come before HeapSpan, which reads through row_area_ without testing it.
  if (!Rows()) return false;
  return HeapSpan(row, columns_[size_t(column)], offset, length);
}

bool CVdbTable::HeapSpan(int32_t row, const VdbColumn& col, uint64_t* offset,
                         uint32_t* length) const {
  // For the other kinds the row holds the value itself, and reading it as a heap offset would
  // point at unrelated bytes.
  if (col.storage_kind != vdb::kStorageText && col.storage_kind != vdb::kStorageMarkup &&
      col.storage_kind != vdb::kStorageBlob) {
    return false;
  }
  // A value runs from its row's offset to the next row's; the row area holds rows_ + 1 rows,
  // so the next row exists for every row in range.
  const int64_t begin = int64_t{col.heap_start} + RowInt32(row, col.row_offset);
  // With heap_start 1000 and row offsets 40 and 52 the value starts at heap byte 1040 and is 12
  // bytes long, or 6 units of text. The sums are 64-bit so that two large int32 values cannot
  // overflow.
  const int64_t end = int64_t{col.heap_start} + RowInt32(row + 1, col.row_offset);
  // Equal ends are allowed and mean an empty value. Since heap_start cancels out, the length is
  // the difference of two int32 values and fits the uint32_t it is stored in.
  if (begin < 0 || end < begin) return false;
  *offset = heap_offset_ + uint64_t(begin);
  *length = static_cast<uint32_t>(end - begin);
  // The outputs are already written at this point, so they count only when the result is true.
  return database_->InFile(*offset, *length);
}

template <typename Text>
bool CVdbTable::AppendHeapText(uint64_t offset, uint32_t length, Text* text) const {
  // An odd last byte is dropped: 7 bytes give 3 units.
  const size_t units = length / 2;
  if (units == 0) return true;
  std::vector<uint8_t> copy;
  // `copy` may back the returned pointer, so it must live until the units are copied. The null
  // test comes before Room, which keeps `text` unchanged when the read fails.
  const uint8_t* p = database_->ViewAt(offset, units * 2, &copy);
  if (p == nullptr) return false;
  char16_t* out = Room(text, units);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, p, units * 2);  // the file's units are little-endian, like the host's
  } else {
    for (size_t i = 0; i < units; ++i) {
      out[i] = static_cast<char16_t>(LoadU16(p + 2 * i));
    }
  }
  return true;
}

bool CVdbTable::ReadField(int32_t row, int32_t column, VdbVariant* value) const {
  value->Clear();
  if (row < 0 || row >= rows_ || column < 0 || size_t(column) >= columns_.size()) return false;
  if (!Rows()) return false;
  const VdbColumn& col = columns_[size_t(column)];
  uint64_t offset = 0;
  uint32_t length = 0;
  switch (col.storage_kind) {
    case vdb::kStorageNumber:
      *value = VdbVariant::I4(RowInt32(row, col.row_offset));
      return true;
    // A character is returned as its code number, so 'A' reads as 65; ReadFieldText returns the
    // character itself.
    case vdb::kStorageChar:
      *value = VdbVariant::I4(RowChar(row, col.row_offset));
      return true;
    case vdb::kStorageText:
    case vdb::kStorageMarkup: {
      // The type is set before anything can fail, so a markup field that is empty or has no valid
      // heap span returns false but still leaves a value of string type.
      if (col.storage_kind == vdb::kStorageMarkup) value->type = VdbVariant::kString;
      if (!HeapValue(row, column, &offset, &length)) return false;
      // Empty values differ by kind: markup fails, while text succeeds with a single space.
      if (length == 0) {
        if (col.storage_kind == vdb::kStorageMarkup) return false;
        *value = VdbVariant::String(u" ");
        return true;
      }
      std::u16string text;
      if (!AppendHeapText(offset, length, &text)) return false;
      *value = VdbVariant::String(std::move(text));
      return true;
    }
    case vdb::kStorageBlob: {
      // Handed out as an owned copy, so the value never refers to memory freed behind it.
      if (!HeapValue(row, column, &offset, &length)) return false;
      value->type = VdbVariant::kBytes;
      value->bytes.resize(length);
      // An empty blob succeeds here with no bytes, whereas ReadBlob returns false for one.
      if (length > 0 && !database_->ReadUncached(offset, value->bytes.data(), length)) {
        value->Clear();
        return false;
      }
      return true;
    }
    default:
      return true;
  }
}

bool CVdbTable::FieldTextUnits(int32_t row, int32_t column, std::vector<uint8_t>* scratch,
                               const uint8_t** units, size_t* count) const {
  if (row < 0 || row >= rows_ || column < 0 || size_t(column) >= columns_.size()) return false;
  const VdbColumn& col = columns_[size_t(column)];
  if (col.storage_kind != vdb::kStorageText && col.storage_kind != vdb::kStorageMarkup) {
    return false;
  }
  uint64_t offset = 0;
  uint32_t length = 0;
  // The order matters: HeapSpan may run only after Rows() succeeds, and `length` is set only by
  // HeapSpan. A value under 2 bytes holds no whole unit and counts as having no text.
  if (!Rows() || !HeapSpan(row, col, &offset, &length) || length < 2) return false;
  *count = length / 2;
  *units = database_->ViewAt(offset, *count * 2, scratch);
  return *units != nullptr;
}

// An empty text or markup field returns false with `text` empty, unlike ReadField, which gives a
// space for empty text. A column of unknown kind returns true with `text` empty.
bool CVdbTable::ReadFieldText(int32_t row, int32_t column, std::u16string* text) const {
  text->clear();
  if (row < 0 || row >= rows_ || column < 0 || size_t(column) >= columns_.size()) return false;
  if (!Rows()) return false;
  const VdbColumn& col = columns_[size_t(column)];
  switch (col.storage_kind) {
    case vdb::kStorageNumber:
      text->assign(platform::Decimal(RowInt32(row, col.row_offset)).view());
      return true;
    case vdb::kStorageChar:
      text->assign(1, RowChar(row, col.row_offset));
      return true;
    case vdb::kStorageText:
    case vdb::kStorageMarkup: {
      uint64_t offset = 0;
      uint32_t length = 0;
      if (!HeapSpan(row, col, &offset, &length) || length < 2) return false;
      return AppendHeapText(offset, length, text);
    }
    case vdb::kStorageBlob:
      return false;
    default:
      return true;
  }
}

bool CVdbTable::WriteField(int32_t row, int32_t column, std::u16string* text) const {
  // Cleared first, so a field that fails leaves an empty string and not the previous field's text.
  text->clear();
  return AppendField(row, column, text);
}

bool CVdbTable::AppendField(int32_t row, int32_t column, std::u16string* text) const {
  if (row < 0 || row >= rows_ || column < 0 || size_t(column) >= columns_.size()) return false;
  if (!Rows()) return false;
  return AppendRowField(row, column, text);
}

// A number 42 in column 0 becomes <field no="1">42</field>. The body is a template so that the
// std::u16string and CVelString callers get the same form.
template <typename Text>
bool CVdbTable::AppendRowField(int32_t row, int32_t column, Text* text) const {
  const VdbColumn& col = columns_[size_t(column)];
  switch (col.storage_kind) {
    case vdb::kStorageNumber:
      AppendFieldOpen(column, text);
      Put(text, platform::Decimal(RowInt32(row, col.row_offset)).view());
      Put(text, kFieldClose);
      return true;
    case vdb::kStorageChar: {
      const char16_t c = RowChar(row, col.row_offset);
      AppendFieldOpen(column, text);
      // A NUL unit would end the document early.
      if (c != 0) Put(text, std::u16string_view(&c, 1));
      Put(text, kFieldClose);
      return true;
    }
    case vdb::kStorageText:
    case vdb::kStorageMarkup: {
      uint64_t offset = 0;
      uint32_t length = 0;
      // An empty text field adds nothing at all, not even an empty element, while a NUL character
      // field still gets its opening and closing tags.
      if (!HeapSpan(row, col, &offset, &length) || length < 2) return false;
      // Markup goes in without field tags around it. It needs no undo either, because
      // AppendHeapText adds nothing when it fails.
      if (col.storage_kind == vdb::kStorageMarkup) return AppendHeapText(offset, length, text);
      // The opening tag is written before the heap is read, so the old length is noted to take the
      // tag back if the read fails.
      const size_t old = Length(*text);
      AppendFieldOpen(column, text);
      if (!AppendHeapText(offset, length, text)) {
        Cut(text, old);  // a field that cannot be read adds nothing
        return false;
      }
      Put(text, kFieldClose);
      return true;
    }
    case vdb::kStorageBlob:
      return false;
    default:
      return true;
  }
}

template <typename Text>
bool CVdbTable::AppendMaskedFields(const QueryRequest& request, int32_t row, Text* text) const {
  if (static_cast<uint32_t>(row) >= static_cast<uint32_t>(rows_)) return false;
  if (request.type == 1) return false;
  // Row and row area are checked once here for all the row's fields.
  if (!Rows()) return true;
  // Bit i of the mask selects column i, so columns after the 32nd cannot be chosen here. A mask of
  // 5 (binary 101) writes columns 0 and 2, which carry the numbers 1 and 3 in their tags.
  const uint32_t columns = static_cast<uint32_t>(std::min<size_t>(32, columns_.size()));
  for (uint32_t i = 0; i < columns; ++i) {
    // The result is ignored on purpose of the loop: an empty or unreadable field is left out and
    // the row's other fields are still written.
    if ((request.FieldMask >> i) & 1u) AppendRowField(row, static_cast<int32_t>(i), text);
  }
  return true;
}

bool CVdbTable::WriteRowFields(const QueryRequest& request, int32_t row,
                               std::u16string* text) const {
  text->clear();
  return AppendMaskedFields(request, row, text);
}

// Keeps what `text` already holds, so rows can be written one after another into one document;
// WriteRowFields starts afresh each time.
bool CVdbTable::AppendRowFields(const QueryRequest& request, int32_t row,
                                CVelString* text) const {
  return AppendMaskedFields(request, row, text);
}

bool CVdbTable::Search(const QueryRequest& request, CRecordNumberSet* set) const {
  if (static_cast<uint32_t>(request.column) >= columns_.size()) return false;
  const CColumnIndex* index = indexes_[size_t(request.column)].get();
  if (index == nullptr) return false;
  const std::u16string& condition = request.condition;
  bool ok = false;
  switch (columns_[size_t(request.column)].storage_kind) {
    case vdb::kStorageNumber:
      ok = index->LookupValue(VdbVariant::I4(platform::AtoI(condition)), request.relation, set);
      break;
    case vdb::kStorageChar:
      // Only the first unit of the condition counts for a character column, and an empty condition
      // looks up the NUL character.
      ok = index->LookupText(std::u16string(1, condition.empty() ? u'\0' : condition[0]),
                             request.relation, set);
      break;
    case vdb::kStorageText:
    case vdb::kStorageMarkup:
      ok = index->LookupText(condition, request.relation, set);
      break;
    default:
      return false;
  }
  // Runs whether or not the lookup succeeded; only the early returns above leave the set
  // untouched.
  set->Sort();
  return ok;
}

bool CVdbTable::RangeSearch(const QueryRequest& request, CRecordNumberSet* set) const {
  if (static_cast<uint32_t>(request.column) >= columns_.size()) return false;
  const CColumnIndex* index = indexes_[size_t(request.column)].get();
  if (index == nullptr) return false;
  const std::u16string& condition = request.condition;
  // The range's two ends are the condition's first two code units; missing ones count as 0.
  const char16_t low = condition.size() > 0 ? condition[0] : u'\0';
  const char16_t high = condition.size() > 1 ? condition[1] : u'\0';
  bool ok = false;
  switch (columns_[size_t(request.column)].storage_kind) {
    case vdb::kStorageNumber:
      // The ends are the code values of the two units, not parsed digits: units 5 and 10 give the
      // range 5 to 10, while the text "19" gives 49 to 57.
      ok = index->LookupValueRange(VdbVariant::I4(low), VdbVariant::I4(high), request.relation,
                                   set);
      break;
    case vdb::kStorageChar:
      ok = index->LookupTextRange(std::u16string(1, low), std::u16string(1, high),
                                  request.relation, set);
      break;
    case vdb::kStorageText:
    case vdb::kStorageMarkup:
      // Text columns have no range form here; the whole condition is looked up just as Search does
      // it.
      ok = index->LookupText(condition, request.relation, set);
      break;
    default:
      return false;
  }
  set->Sort();
  return ok;
}

bool CVdbTable::ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out) const {
  out->clear();
  // Column -1 selects the item list, and `start` is then an item number; otherwise it is a row
  // number.
  if (request.column == -1) return ReadListItem(request.start, out);
  uint64_t offset = 0;
  uint32_t length = 0;
  // The column's range is tested before columns_ is indexed with it, and HeapValue runs before
  // `length` is looked at.
  if (request.start < 0 || request.start >= rows_ || request.column < 0 ||
      size_t(request.column) >= columns_.size() ||
      columns_[size_t(request.column)].storage_kind != vdb::kStorageBlob ||
      !HeapValue(request.start, request.column, &offset, &length) || length == 0) {
    return false;
  }
  out->resize(length);
  if (!database_->ReadUncached(offset, out->data(), length)) {
    out->clear();
    return false;
  }
  return true;
}

bool CVdbTable::ReadListItem(int32_t item, std::vector<uint8_t>* out) const {
  out->clear();
  // Items 0 .. K-2 can be read: A[K] is only the end of the offsets' range.
  if (items_ <= 0 || item < 0 || item >= items_ - 1) return false;
  // Offsets count from the start of the item data. With K = 3 and offsets 0, 10, 25 and 40, item 1
  // is the 15 bytes at 10, and items 0 and 1 are the ones that can be read.
  const int32_t begin = item_offsets_[size_t(item)];
  const int32_t end = item_offsets_[size_t(item) + 1];
  // With `begin` known to be non-negative and `end` not below it, the int32 subtraction that
  // follows cannot overflow.
  if (begin < 0 || end < begin) return false;
  const uint64_t at = item_data_offset_ + uint64_t(begin);
  const uint64_t length = uint64_t(end - begin);
  if (!database_->InFile(at, length)) return false;
  out->resize(static_cast<size_t>(length));
  // An empty item succeeds with no bytes.
  if (length > 0 && !database_->ReadUncached(at, out->data(), out->size())) {
    out->clear();
    return false;
  }
  return true;
}

bool CVdbTable::KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set) const {
  if (static_cast<uint32_t>(request.column) >= columns_.size() ||
      columns_[size_t(request.column)].storage_kind != vdb::kStorageText) {
    return false;
  }
  const int32_t column = request.column;
  // Eight bytes are four UTF-16 units. HeapValue checks each record number against the table, so
  // records out of range or without a valid heap span are dropped as well.
  set->KeepIf([&](int32_t record) {
    uint64_t offset = 0;
    uint32_t length = 0;
    return HeapValue(record, column, &offset, &length) && length == 8;
  });
  return true;
}

bool CVdbTable::Variants(char16_t c, int32_t relation, std::u16string* out) const {
  // Set before any check, so `out` holds the character itself even when the result is false.
  out->assign(1, c);
  if (!variant_table_ || !indexes_[0]) return false;
  CRecordNumberSet found;
  // The character must have exactly one row. The cast keeps the 16 bits but makes codes from
  // 0x8000 up negative in the lookup value.
  if (!indexes_[0]->LookupValue(VdbVariant::I2(static_cast<int16_t>(c)), 0, &found) ||
      found.GetCount() != 1) {
    return false;
  }
  std::u16string text;
  if (!ReadFieldText(found.GetAt(0), 1, &text)) return false;
  // A relation letter stays in force until the next one, and brackets are skipped. For the text
  // Y(国)T(國) and relation 64, Y sets 2 and 国 is passed over, then T sets 64 and 國 is added.
  // Characters before the first letter are dropped, as `current` is still 0.
  int32_t current = 0;
  for (char16_t u : text) {
    if (u == u'(' || u == u')') continue;
    if (int32_t bit = RelationBit(u)) {
      current = bit;
    } else if (u >= 255 && (relation & current) != 0) {
      out->push_back(u);
    }
  }
  return true;
}

std::u16string CVdbTable::ExpandVariants(char16_t c, int32_t relation) const {
  std::u16string out(1, c);
  // The result of Variants can be ignored because it puts `c` into `out` even when it fails. With
  // no transform table or a relation of 0 the character stands alone. The transform table is not
  // owned and must stay alive while it is set here.
  if (transform_ != nullptr && relation != 0) transform_->Variants(c, relation, &out);
  return out;
}
