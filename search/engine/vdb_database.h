// One open .vdb database file: its directory and its tables. A hard-disk database keeps its file
// mapped for the reads of field values; a data-disc database opens the file again by path for
// every read, so that a disc taken out and put back serves again through the same object.
#ifndef ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_
#define ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/database_config.h"

class CVdbTable;
class CRecordNumberSet;
struct QueryRequest;

struct VdbDirectoryEntry {
  std::u16string name;  // at most 121 units; a name without its NUL is cut at the entry's end
  uint32_t offset = 0;  // file offset of the table
};

class CVdbDatabase {
 public:
  CVdbDatabase();
  virtual ~CVdbDatabase();
  CVdbDatabase(const CVdbDatabase&) = delete;
  CVdbDatabase& operator=(const CVdbDatabase&) = delete;

  // Opens the file at `path` with all its tables. A disc database first checks that its disc is
  // in the drive. A file that cannot be opened shows "Can't Open Database file". False on any
  // failure; a damaged file never opens partly.
  bool Open(const std::string& path, const DatabaseConfig& config);
  bool IsOpen() const { return open_; }

  // First table whose name equals `name` ignoring ASCII case, or -1.
  int FindTable(std::u16string_view name) const;
  int TableCount() const { return static_cast<int>(tables_.size()); }
  // nullptr unless 0 <= index < TableCount().
  CVdbTable* Table(int32_t index) const;

  // The request's table (as unsigned) exists and has the request's column (as unsigned).
  bool IsValidRequest(const QueryRequest& request) const;
  // These hand the request to its table; a missing table finds nothing and writes nothing.
  bool Search(const QueryRequest& request, CRecordNumberSet* set) const;
  bool RangeSearch(const QueryRequest& request, CRecordNumberSet* set) const;
  bool WriteRowFields(const QueryRequest& request, int32_t row, std::u16string* text) const;
  // The blob's bytes; false (and `out` empty) when there is none.
  bool ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out) const;
  bool KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set) const;

  // Reads exactly `size` bytes at `offset`. False when any of them lies outside the file or the
  // read comes up short; never a zero-filled success.
  bool ReadAt(uint64_t offset, void* dst, size_t size) const;
  // Bytes [offset, offset + size) for the database's lifetime: a view into the mapped file, or
  // a copy held in `keep`. nullptr when they are not all in the file.
  const uint8_t* LoadRegion(uint64_t offset, uint64_t size, std::vector<uint8_t>* keep) const;
  // Bytes [offset, offset + size): a view of the mapped file (hard-disk databases), else a copy
  // read into `scratch`. nullptr when they are not all in the file or cannot be read.
  const uint8_t* ViewAt(uint64_t offset, size_t size, std::vector<uint8_t>* scratch) const;
  bool InFile(uint64_t offset, uint64_t size) const {
    return offset <= file_size_ && size <= file_size_ - offset;
  }
  uint64_t FileSize() const { return file_size_; }
  const std::vector<VdbDirectoryEntry>& directory() const { return directory_; }
  const std::string& path() const { return path_; }
  const DatabaseConfig& config() const { return config_; }

 private:
  void Close();

  std::string path_;
  DatabaseConfig config_;
  bool open_ = false;
  int fd_ = -1;                      // kept open for the lifetime of a hard-disk database
  const uint8_t* map_ = nullptr;     // hard-disk databases: the whole file, read-only
  uint64_t file_size_ = 0;
  std::vector<VdbDirectoryEntry> directory_;
  std::vector<std::unique_ptr<CVdbTable>> tables_;
};

#endif  // ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_
