// One open .vdb database file: its directory and its tables. A hard-disk database keeps its file
// open and reads it with pread through a cache of blocks; a data-disc database finds its disc
// and opens the file again for every read, so that a disc taken out and put back (in any drive,
// mounted anywhere) serves again through the same object.
//
// Invariant: nothing of a database file is mapped into memory. Every byte the engine looks at
// was copied out of the file by a read into memory the engine owns, so a file truncated or
// rewritten in place while the program runs can only make reads come up short (a failed read)
// or give other bytes (checked like any bytes from outside): never a SIGBUS.
#ifndef ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_
#define ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/database_config.h"

class CVelString;
class CVdbTable;
class CVdbDatabase;
class CRecordNumberSet;
struct QueryRequest;

// A stretch of a database file held in memory, read when it is first asked for. Binding only
// checks that the stretch lies in the file, so that a large dictionary opens at once and each
// table or index reads its bytes when it is first used. A read that fails (the file shrank, the
// disc was taken out) is tried again at the next use; once read, the bytes stay unchanged for
// the region's lifetime. One engine's objects are used by one thread at a time.
class VdbRegion {
 public:
  // False when [offset, offset + size) is not inside the database's file.
  bool Bind(const CVdbDatabase* database, uint64_t offset, uint64_t size);
  // The bytes, or nullptr when they cannot be read now.
  const uint8_t* data() const { return loaded_ ? bytes_.data() : Load(); }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* Load() const;

  const CVdbDatabase* database_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  mutable bool loaded_ = false;
  mutable std::vector<uint8_t> bytes_;
};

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
  bool AppendRowFields(const QueryRequest& request, int32_t row, CVelString* text) const;
  // The blob's bytes; false (and `out` empty) when there is none.
  bool ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out) const;
  bool KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set) const;

  // Reads exactly `size` bytes at `offset`. False when any of them lies outside the file or the
  // read comes up short; never a zero-filled success.
  bool ReadAt(uint64_t offset, void* dst, size_t size) const;
  // Bytes [offset, offset + size): a view into a cached block of the file when they lie in one,
  // else a copy read into `scratch`. A view stays valid for the database's lifetime. nullptr
  // when they are not all in the file or cannot be read.
  const uint8_t* ViewAt(uint64_t offset, size_t size, std::vector<uint8_t>* scratch) const {
    // Most reads of a database in use fall in a block already read.
    const uint64_t index = offset >> kBlockShift;
    if (size > 0 && index < blocks_.size() && blocks_[index] != nullptr &&
        ((offset + size - 1) >> kBlockShift) == index && InFile(offset, size)) {
      return blocks_[index].get() + (offset & (kBlockBytes - 1));
    }
    return ViewOrCopy(offset, size, scratch);
  }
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
  // Hard-disk databases: block `i` of the file (kBlockBytes from i * kBlockBytes), read on
  // first use and kept, up to kCacheLimit bytes in all; nullptr when not read or past the limit.
  static constexpr int kBlockShift = 16;
  static constexpr uint64_t kBlockBytes = uint64_t{1} << kBlockShift;
  static constexpr uint64_t kCacheLimit = uint64_t{32} << 20;
  const uint8_t* CachedBlock(uint64_t index) const;
  const uint8_t* ViewOrCopy(uint64_t offset, size_t size, std::vector<uint8_t>* scratch) const;
  bool ReadFromDisc(uint64_t offset, void* dst, size_t size) const;

  int fd_ = -1;                      // kept open for the lifetime of a hard-disk database
  uint64_t file_size_ = 0;
  mutable std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  mutable uint64_t cached_bytes_ = 0;
  std::vector<VdbDirectoryEntry> directory_;
  std::vector<std::unique_ptr<CVdbTable>> tables_;
};

#endif  // ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_
