#include "search/engine/column_index.h"

#include <algorithm>

#include "platform/text.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"

CColumnIndex::~CColumnIndex() = default;

bool CColumnIndex::Open(const CVdbTable* table, std::u16string_view column_name, int mode) {
  table_ = table;
  mode_ = mode;
  column_name_ = std::u16string(column_name);
  column_ = table->FindColumn(column_name);
  if (column_ < 0) return false;
  const VdbColumn& col = table->Column(column_);
  if (col.index_offset < 0) return false;
  data_offset_ = table->table_offset() + uint64_t(col.index_offset);
  // An index read from the file (full text) never looks at the size: its own header says how
  // far it reaches, and every read is bounded by the file.
  if (mode_ != kReadFromFile) {
    if (col.index_size < 0) return false;
    data_size_ = uint32_t(col.index_size);
    if (!region_.Bind(table->database(), data_offset_, data_size_)) return false;
  }
  open_ = true;
  return true;
}

bool CColumnIndex::Ready() const {
  if (data_ == nullptr) data_ = region_.data();
  return data_ != nullptr;
}

bool CColumnIndex::LookupText(std::u16string_view, int32_t, CRecordNumberSet*) const {
  return false;
}
bool CColumnIndex::LookupValue(const VdbVariant&, int32_t, CRecordNumberSet*) const {
  return false;
}
bool CColumnIndex::LookupTextRange(std::u16string_view, std::u16string_view, int32_t,
                                   CRecordNumberSet*) const {
  return false;
}
bool CColumnIndex::LookupValueRange(const VdbVariant&, const VdbVariant&, int32_t,
                                    CRecordNumberSet*) const {
  return false;
}

// ---- code table ----

bool CCodeIndex::Open(const CVdbTable* table, std::u16string_view column_name, int mode) {
  return CColumnIndex::Open(table, column_name, mode);
}

int32_t CCodeIndex::Entry(char16_t code) const {
  // A table shorter than its 65536 entries answers "none" past its end.
  const uint32_t at = 2u * code;
  if (!open_ || at + 2 > data_size_ || !Ready()) return -1;
  const uint16_t record = vdb::LoadU16(data_ + at);
  return record == vdb::kCodeTableNone ? -1 : record;
}

bool CCodeIndex::LookupCode(char16_t code, int32_t relation, CRecordNumberSet* set) const {
  if (!open_) return false;
  if (relation == 0) {
    if (int32_t record = Entry(code); record >= 0) set->Push(record);
    return true;
  }
  for (char16_t c : table_->ExpandVariants(code, relation)) {
    if (int32_t record = Entry(c); record >= 0) set->Push(record);
  }
  return true;
}

bool CCodeIndex::LookupText(std::u16string_view key, int32_t relation,
                            CRecordNumberSet* set) const {
  return LookupCode(key.empty() ? u'\0' : key[0], relation, set);
}

bool CCodeIndex::LookupValue(const VdbVariant& key, int32_t relation,
                             CRecordNumberSet* set) const {
  if (key.type != VdbVariant::kI2 && key.type != VdbVariant::kI4) return false;
  return LookupCode(static_cast<char16_t>(key.number & 0xFFFF), relation, set);
}

// ---- sorted index ----

int CompareValues(const VdbVariant& a, const VdbVariant& b) {
  if (a.type == VdbVariant::kString || b.type == VdbVariant::kString) {
    return CSortedIndex::CompareText(a.text, b.text);
  }
  if (a.type == VdbVariant::kI2) {
    const uint16_t x = static_cast<uint16_t>(a.number), y = static_cast<uint16_t>(b.number);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
}

int CSortedIndex::CompareText(std::u16string_view a, std::u16string_view b) {
  return platform::CompareNoCase(a, b);
}

int CSortedIndex::CompareText(const uint8_t* a, size_t a_units, std::u16string_view b) {
  return platform::CompareNoCaseUnits(
      a_units, [a](size_t i) { return static_cast<char16_t>(vdb::LoadU16(a + 2 * i)); }, b);
}

bool CSortedIndex::Open(const CVdbTable* table, std::u16string_view column_name, int mode) {
  if (!CColumnIndex::Open(table, column_name, mode)) return false;
  wide_ = table->RowCount() > vdb::kSortedIndexShortRows;
  const uint32_t width = wide_ ? 4 : 2;
  // Index data shorter than one entry per row is used only as far as it goes.
  entries_ = static_cast<int32_t>(std::min<uint64_t>(uint64_t(table->RowCount()),
                                                      data_size_ / width));
  return true;
}

int32_t CSortedIndex::Entry(int32_t pos) const {
  const uint8_t* p = data_ + (wide_ ? 4 : 2) * size_t(pos);
  return wide_ ? vdb::LoadI32(p) : vdb::LoadU16(p);
}

namespace {

// The first position in [lo, hi) for which `before(pos)` is false, where `before` is true on a
// prefix (hi when it is true throughout). -1 when a read failed.
template <typename Before>
int64_t PartitionPoint(int64_t lo, int64_t hi, Before before) {
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int r = before(mid);
    if (r < 0) return -1;
    if (r) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// The positions [*first, *end) of [0, count) whose value equals the key, where `compare(pos)`
// is <0, 0 or >0 for the value at pos against the key and ascends with pos (2: the read
// failed, and so does the search). The range is halved until a probe meets an equal value;
// then each end is looked for only in its own half, so that a key held once costs about one
// search instead of two.
template <typename Compare>
bool EqualRange(int64_t count, Compare compare, int64_t* first, int64_t* end) {
  int64_t lo = 0, hi = count;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int c = compare(mid);
    if (c == 2) return false;
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid;
    } else {
      *first = PartitionPoint(lo, mid, [&](int64_t pos) {
        const int d = compare(pos);
        return d == 2 ? -1 : (d < 0 ? 1 : 0);
      });
      *end = PartitionPoint(mid + 1, hi, [&](int64_t pos) {
        const int d = compare(pos);
        return d == 2 ? -1 : (d <= 0 ? 1 : 0);
      });
      return *first >= 0 && *end >= 0;
    }
  }
  *first = *end = lo;
  return true;
}

}  // namespace

void CSortedIndex::AddPositions(int64_t first, int64_t end, CRecordNumberSet* set) const {
  const int64_t count = end - first;
  if (count <= 0) return;
  set->Reserve(uint32_t(set->GetCount()) + uint32_t(count));
  const int32_t rows = table_->RowCount();
  if (count < 64 || rows <= 0) {
    for (int64_t pos = first; pos < end; ++pos) set->Push(Entry(int32_t(pos)));
    return;
  }
  // The table sorts the set next; handing it the records in ascending order through a bitmap
  // of the rows makes that sort a single pass instead of a shuffle of thousands of numbers.
  std::vector<uint64_t> bits((size_t(rows) + 63) / 64, 0);
  std::vector<int32_t> outside;  // entries a damaged index points past the table with
  for (int64_t pos = first; pos < end; ++pos) {
    const int32_t record = Entry(int32_t(pos));
    if (record >= 0 && record < rows) {
      bits[size_t(record) / 64] |= uint64_t{1} << (record % 64);
    } else {
      outside.push_back(record);
    }
  }
  for (size_t w = 0; w < bits.size(); ++w) {
    for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
      set->Push(int32_t(w * 64 + size_t(__builtin_ctzll(word))));
    }
  }
  for (int32_t record : outside) set->Push(record);
}

bool CSortedIndex::ExpandedLookup(char16_t c, int32_t relation, CRecordNumberSet* set) const {
  for (char16_t v : table_->ExpandVariants(c, relation)) {
    CRecordNumberSet scratch;
    if (LookupValue(VdbVariant::I4(v), 0, &scratch)) set->Union(scratch);
  }
  return true;
}

bool CSortedIndex::LookupValue(const VdbVariant& key, int32_t relation,
                               CRecordNumberSet* set) const {
  if (!open_) return false;
  const int32_t kind = table_->Column(column_).storage_kind;
  if (relation != 0 && kind == vdb::kStorageChar) {
    const char16_t c = key.type == VdbVariant::kString
                           ? (key.text.empty() ? u'\0' : key.text[0])
                           : static_cast<char16_t>(key.number & 0xFFFF);
    return ExpandedLookup(c, relation, set);
  }
  if (entries_ == 0 || !Ready()) return false;
  VdbVariant value;
  if (!table_->ReadField(Entry(0), column_, &value) || value.type != key.type) return false;
  // Compare(pos): <0, 0, >0 for the value at pos against the key; 2 for a failed read.
  auto compare = [&](int64_t pos) {
    if (!table_->ReadField(Entry(int32_t(pos)), column_, &value)) return 2;
    return CompareValues(value, key);
  };
  int64_t first = 0, end = 0;
  if (!EqualRange(entries_, compare, &first, &end) || first >= end) return false;
  AddPositions(first, end, set);
  return true;
}

bool CSortedIndex::LookupText(std::u16string_view key, int32_t relation,
                              CRecordNumberSet* set) const {
  if (!open_) return false;
  const int32_t kind = table_->Column(column_).storage_kind;
  if (relation != 0 && kind == vdb::kStorageChar) {
    return ExpandedLookup(key.empty() ? u'\0' : key[0], relation, set);
  }
  if (entries_ == 0 || !Ready()) return false;
  std::u16string value;
  std::vector<uint8_t> scratch;
  // Texts are compared where the file holds them; the rest as ReadFieldText reads them, so a
  // value without text compares as the empty text.
  auto compare = [&](int64_t pos) {
    const int32_t row = Entry(int32_t(pos));
    const uint8_t* units = nullptr;
    size_t count = 0;
    if (table_->FieldTextUnits(row, column_, &scratch, &units, &count)) {
      return CompareText(units, count, key);
    }
    table_->ReadFieldText(row, column_, &value);
    return CompareText(value, key);
  };
  int64_t first = 0, end = 0;
  if (!EqualRange(entries_, compare, &first, &end) || first >= end) return false;
  AddPositions(first, end, set);
  return true;
}

bool CSortedIndex::LookupValueRange(const VdbVariant& low, const VdbVariant& high, int32_t,
                                    CRecordNumberSet* set) const {
  if (!open_ || entries_ == 0 || !Ready()) return false;
  VdbVariant value;
  if (!table_->ReadField(Entry(0), column_, &value) || value.type != low.type) return false;
  auto before = [&](const VdbVariant& key, bool inclusive) {
    return [&, inclusive](int64_t pos) {
      if (!table_->ReadField(Entry(int32_t(pos)), column_, &value)) return -1;
      const int c = CompareValues(value, key);
      return (inclusive ? c <= 0 : c < 0) ? 1 : 0;
    };
  };
  const int64_t start = PartitionPoint(0, entries_, before(low, false));
  const int64_t end = PartitionPoint(0, entries_, before(high, true));
  if (start < 0 || end < 0 || start >= end) return false;
  AddPositions(start, end, set);
  return true;
}

bool CSortedIndex::LookupTextRange(std::u16string_view low, std::u16string_view high, int32_t,
                                   CRecordNumberSet* set) const {
  if (!open_ || entries_ == 0 || !Ready()) return false;
  std::u16string value;
  auto compare = [&](int64_t pos, std::u16string_view key) {
    table_->ReadFieldText(Entry(int32_t(pos)), column_, &value);
    return CompareText(value, key);
  };
  const int64_t start =
      PartitionPoint(0, entries_, [&](int64_t pos) { return compare(pos, low) < 0 ? 1 : 0; });
  const int64_t end =
      PartitionPoint(0, entries_, [&](int64_t pos) { return compare(pos, high) <= 0 ? 1 : 0; });
  if (start >= end) return false;
  AddPositions(start, end, set);
  return true;
}

// ---- plain column ----

bool CPlainColumn::LookupValue(const VdbVariant&, int32_t, CRecordNumberSet*) const {
  return true;
}
