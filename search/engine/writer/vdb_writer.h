// Writes .vdb database files: tables of every storage kind, the four index kinds, item lists and
// variant tables. Tests build their fixtures with it, the demo dictionary and the benchmark
// their databases. The reader never trusts what this writes; the writer only has to be right.
#ifndef ETOVASK_SEARCH_ENGINE_WRITER_VDB_WRITER_H_
#define ETOVASK_SEARCH_ENGINE_WRITER_VDB_WRITER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "search/engine/vdb_format.h"

namespace vdbwriter {

// One table under construction. Rows are added in record-number order; a field left unset is 0,
// the empty text or the empty blob.
class TableBuilder {
 public:
  explicit TableBuilder(std::u16string name);

  // Returns the column number. `index_kind` 0 means no index.
  int AddColumn(std::u16string name, int32_t storage_kind, int32_t index_kind = 0);
  // Appends an empty row and returns its record number.
  int32_t AddRow();

  void SetNumber(int32_t row, int column, int32_t value);
  void SetChar(int32_t row, int column, char16_t value);
  void SetText(int32_t row, int column, std::u16string value);
  // A text made of sub-records: the full-text index of the column then records where each part
  // starts, and a term matches only inside one part.
  void SetTextParts(int32_t row, int column, std::vector<std::u16string> parts);
  void SetBlob(int32_t row, int column, std::vector<uint8_t> value);
  // Appends an item to the table's item list; items are numbered from 0.
  void AddItem(std::vector<uint8_t> item);

  const std::u16string& name() const { return name_; }
  int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }

  // The table's bytes; every offset inside is relative to where the table starts.
  std::vector<uint8_t> Build() const;

 private:
  struct Column {
    std::u16string name;
    int32_t storage = 0;
    int32_t index = 0;
    bool parts = false;
  };
  struct Field {
    int32_t number = 0;
    std::vector<uint8_t> bytes;          // text (UTF-16LE) or blob
    std::vector<std::u16string> parts;   // sub-records of a text
  };
  Field& At(int32_t row, int column);
  std::u16string TextOf(int32_t row, int column) const;
  std::vector<uint8_t> CodeIndex(int column) const;
  std::vector<uint8_t> SortedIndex(int column) const;
  std::vector<uint8_t> FullTextIndex(int column) const;

  std::u16string name_;
  std::vector<Column> columns_;
  std::vector<std::vector<Field>> rows_;
  std::vector<std::vector<uint8_t>> items_;
};

class DatabaseBuilder {
 public:
  TableBuilder& AddTable(std::u16string name);
  // The whole file. The tag is written as `tag` (normally "ZQS1.0").
  std::vector<uint8_t> Build(const std::u16string& tag = u"ZQS1.0") const;
  bool WriteFile(const std::string& path) const;

 private:
  std::vector<std::unique_ptr<TableBuilder>> tables_;
};

// Little-endian helpers for tests that patch a built file.
void PutU32(std::vector<uint8_t>* bytes, size_t at, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at);
// File offset of table `index`, read back from the directory of a built file.
uint32_t TableOffset(const std::vector<uint8_t>& file, int index);

// Writes a new file beside `path` and renames it into place.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// A Disk.id naming disc `disc`: byte-order mark and "VELNOR,TOVASK1.0,2000-10-1,<disc>,TORVENA".
std::vector<uint8_t> DiskIdBytes(int disc, const std::u16string& tail = u"\r\n");
std::vector<uint8_t> Utf16Le(const std::u16string& text);

}  // namespace vdbwriter

#endif  // ETOVASK_SEARCH_ENGINE_WRITER_VDB_WRITER_H_
