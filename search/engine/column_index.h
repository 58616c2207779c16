// Column indexes: the code table (16-bit code straight to a record), the sorted index (binary
// search over the rows in value order), and the plain column (no index). The full-text index is
// in full_text_index.h. Lookups add record numbers to a set; the table sorts it afterwards.
#ifndef ETOVASK_SEARCH_ENGINE_COLUMN_INDEX_H_
#define ETOVASK_SEARCH_ENGINE_COLUMN_INDEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/vdb_database.h"
#include "search/engine/vdb_variant.h"

class CVdbTable;
class CRecordNumberSet;

class CColumnIndex {
 public:
  // 1 or 2: the index data is read into memory at open; 0: read from the file on demand.
  enum Mode { kReadFromFile = 0, kLoadIntoMemory = 2 };

  CColumnIndex() = default;
  virtual ~CColumnIndex();
  CColumnIndex(const CColumnIndex&) = delete;
  CColumnIndex& operator=(const CColumnIndex&) = delete;

  // False when the column is missing or its index data lies outside the file. A failed index
  // stays with its table and finds nothing.
  virtual bool Open(const CVdbTable* table, std::u16string_view column_name, int mode);
  virtual bool LookupText(std::u16string_view key, int32_t relation, CRecordNumberSet* set) const;
  virtual bool LookupValue(const VdbVariant& key, int32_t relation, CRecordNumberSet* set) const;
  virtual bool LookupTextRange(std::u16string_view low, std::u16string_view high,
                               int32_t relation, CRecordNumberSet* set) const;
  virtual bool LookupValueRange(const VdbVariant& low, const VdbVariant& high, int32_t relation,
                                CRecordNumberSet* set) const;

  bool is_open() const { return open_; }
  const CVdbTable* table() const { return table_; }
  int column() const { return column_; }

 protected:
  // In-memory kinds: the index data, read at first use. Ready() makes data_ point at it and
  // says whether it could be read; every lookup asks it first.
  bool Ready() const;
  int mode_ = 0;
  VdbRegion region_;
  mutable const uint8_t* data_ = nullptr;
  const CVdbTable* table_ = nullptr;
  uint64_t data_offset_ = 0;
  uint32_t data_size_ = 0;
  std::u16string column_name_;
  int column_ = -1;
  bool open_ = false;
};

class CCodeIndex : public CColumnIndex {
 public:
  bool Open(const CVdbTable* table, std::u16string_view column_name, int mode) override;
  bool LookupText(std::u16string_view key, int32_t relation, CRecordNumberSet* set) const override;
  bool LookupValue(const VdbVariant& key, int32_t relation, CRecordNumberSet* set) const override;

 private:
  bool LookupCode(char16_t code, int32_t relation, CRecordNumberSet* set) const;
  int32_t Entry(char16_t code) const;  // -1 for none
};

class CSortedIndex : public CColumnIndex {
 public:
  bool Open(const CVdbTable* table, std::u16string_view column_name, int mode) override;
  bool LookupText(std::u16string_view key, int32_t relation, CRecordNumberSet* set) const override;
  bool LookupValue(const VdbVariant& key, int32_t relation, CRecordNumberSet* set) const override;
  bool LookupTextRange(std::u16string_view low, std::u16string_view high, int32_t relation,
                       CRecordNumberSet* set) const override;
  bool LookupValueRange(const VdbVariant& low, const VdbVariant& high, int32_t relation,
                        CRecordNumberSet* set) const override;

  // The record at sorted position `pos` (0 <= pos < entries).
  int32_t Entry(int32_t pos) const;
  int32_t EntryCount() const { return entries_; }
  static int CompareText(std::u16string_view a, std::u16string_view b);
  // The same order for a text `a` of `a_units` little-endian units, as the file holds it.
  static int CompareText(const uint8_t* a, size_t a_units, std::u16string_view b);

 private:
  bool ExpandedLookup(char16_t c, int32_t relation, CRecordNumberSet* set) const;
  // Adds the records of sorted positions [first, end).
  void AddPositions(int64_t first, int64_t end, CRecordNumberSet* set) const;

  int32_t entries_ = 0;   // rows the data really holds (never more than the table's rows)
  bool wide_ = false;     // int32 entries
};

class CPlainColumn : public CColumnIndex {
 public:
  bool LookupValue(const VdbVariant& key, int32_t relation, CRecordNumberSet* set) const override;
};

// Value comparison of the sorted index: I2 unsigned 16-bit, I4 signed 32-bit, strings folded.
int CompareValues(const VdbVariant& a, const VdbVariant& b);

#endif  // ETOVASK_SEARCH_ENGINE_COLUMN_INDEX_H_
