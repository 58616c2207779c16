// One table of a .vdb file: its columns, the fixed-width row area held in memory, the item list,
// and an index object per indexed column. Texts and blobs stay in the file's value heap and are
// read when asked for.
#ifndef ETOVASK_SEARCH_ENGINE_VDB_TABLE_H_
#define ETOVASK_SEARCH_ENGINE_VDB_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/vdb_database.h"
#include "search/engine/vdb_variant.h"

class CColumnIndex;
class CRecordNumberSet;
class CVelString;
struct QueryRequest;

struct VdbColumn {
  std::u16string name;
  int32_t storage_kind = 0;
  int32_t heap_start = 0;   // from the heap's start
  int32_t index_kind = 0;
  int32_t index_offset = 0; // from the table's offset
  int32_t index_size = 0;
  uint32_t row_offset = 0;  // offset of the field within a row
};

class CVdbTable {
 public:
  CVdbTable();
  ~CVdbTable();
  CVdbTable(const CVdbTable&) = delete;
  CVdbTable& operator=(const CVdbTable&) = delete;

  // Reads the table named `name` from the database's directory. False when the table is missing
  // or any part of it lies outside the file or contradicts another part.
  bool Open(CVdbDatabase* database, std::u16string_view name);

  int FindColumn(std::u16string_view name) const;
  bool HasColumn(const QueryRequest& request) const;

  bool ReadField(int32_t row, int32_t column, VdbVariant* value) const;
  bool ReadFieldText(int32_t row, int32_t column, std::u16string* text) const;
  // The text of a text or markup field as the file holds it: `*count` little-endian UTF-16
  // units at `*units`, in a cached block of the file or else copied into `scratch`, valid until
  // the next use of `scratch`. False when the field is of another kind, or out of range, or has
  // no readable text; ReadFieldText then says what it reads as.
  bool FieldTextUnits(int32_t row, int32_t column, std::vector<uint8_t>* scratch,
                      const uint8_t** units, size_t* count) const;
  // Replaces `text` with the field's result-document form.
  bool WriteField(int32_t row, int32_t column, std::u16string* text) const;
  bool WriteRowFields(const QueryRequest& request, int32_t row, std::u16string* text) const;
  // The same fields appended to a result document.
  bool AppendRowFields(const QueryRequest& request, int32_t row, CVelString* text) const;

  bool Search(const QueryRequest& request, CRecordNumberSet* set) const;
  bool RangeSearch(const QueryRequest& request, CRecordNumberSet* set) const;
  bool ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out) const;
  bool ReadListItem(int32_t item, std::vector<uint8_t>* out) const;
  bool KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set) const;

  void SetTransformTable(const CVdbTable* table) { transform_ = table; }
  // The character followed by its variants of the relations in `relation`.
  std::u16string ExpandVariants(char16_t c, int32_t relation) const;
  // Sets `out` to the character followed by its variants, when this is a variant table.
  bool Variants(char16_t c, int32_t relation, std::u16string* out) const;

  // Heap value of a text, markup or blob field: its file offset and byte length. False when the
  // row or column is out of range, the column keeps no heap value, or the value lies outside
  // the file or ends before it starts.
  bool HeapValue(int32_t row, int32_t column, uint64_t* offset, uint32_t* length) const;

  const std::u16string& name() const { return name_; }
  const CVdbDatabase* database() const { return database_; }
  uint64_t table_offset() const { return table_offset_; }
  int32_t RowCount() const { return rows_; }
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const VdbColumn& Column(int column) const { return columns_[column]; }
  int32_t ItemCount() const { return items_; }
  const CColumnIndex* Index(int column) const { return indexes_[column].get(); }
  bool IsVariantTable() const { return variant_table_; }
  const CVdbTable* transform_table() const { return transform_; }

 private:
  int32_t RowInt32(int32_t row, uint32_t field_offset) const;
  char16_t RowChar(int32_t row, uint32_t field_offset) const;
  // Appends the heap text's units to `text` (a std::u16string or a CVelString); false (and
  // `text` unchanged) when they cannot be read.
  template <typename Text>
  bool AppendHeapText(uint64_t offset, uint32_t length, Text* text) const;
  // WriteField's form of the field, appended to `text`; nothing is appended when it fails.
  bool AppendField(int32_t row, int32_t column, std::u16string* text) const;
  // The same for a row and column already checked against the table, with Rows() true.
  template <typename Text>
  bool AppendRowField(int32_t row, int32_t column, Text* text) const;
  // The mask's fields of a row, appended; false when the row or request has none.
  template <typename Text>
  bool AppendMaskedFields(const QueryRequest& request, int32_t row, Text* text) const;
  // HeapValue for a row already checked, with Rows() true.
  bool HeapSpan(int32_t row, const VdbColumn& col, uint64_t* offset, uint32_t* length) const;

  CVdbDatabase* database_ = nullptr;
  std::u16string name_;
  uint64_t table_offset_ = 0;
  int32_t rows_ = 0;
  uint64_t heap_offset_ = 0;  // file offset of the value heap
  uint64_t item_data_offset_ = 0;  // file offset of the item data (after the K + 1 offsets)
  int32_t items_ = 0;
  uint32_t row_width_ = 0;
  std::vector<VdbColumn> columns_;
  // The row area, rows_ + 1 rows, read at first use. Rows() makes row_area_ point at it and
  // says whether it could be read; every field operation asks it first.
  bool Rows() const;
  VdbRegion rows_region_;
  mutable const uint8_t* row_area_ = nullptr;
  std::vector<int32_t> item_offsets_;  // K + 1 offsets
  std::vector<std::unique_ptr<CColumnIndex>> indexes_;
  const CVdbTable* transform_ = nullptr;
  bool variant_table_ = false;
};

#endif  // ETOVASK_SEARCH_ENGINE_VDB_TABLE_H_
