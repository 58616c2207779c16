// One open .vdb database file: its directory and its tables. A hard-disk database reads its file
// with pread through the process's shared cache of blocks (vdb_file.h); a data-disc database
// finds its disc and opens the file again for every read, so that a disc taken out and put back
// (in any drive, mounted anywhere) serves again through the same object.
//
// Invariant: nothing of a database file is mapped into memory. Every byte the engine looks at
// was copied out of the file by a read into memory the engine owns, so a file truncated or
// rewritten in place while the program runs can only make reads come up short (a failed read)
// or give other bytes (checked like any bytes from outside): never a SIGBUS. A request that
// read a file which changed meanwhile is refused as a whole (CDatabaseList's requests), so
// other bytes never reach an answer either.
#ifndef ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_
#define ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search/engine/database_config.h"
#include "search/engine/vdb_file.h"

class CVelString;
class CVdbTable;
class CVdbDatabase;
class CRecordNumberSet;
struct QueryRequest;

// A stretch of a database file held in memory, read when it is first asked for. Binding only
// checks that the stretch lies in the file, so that a large dictionary opens at once and each
// table or index reads its bytes when it is first used. A read that fails (the file shrank, the
// disc was taken out) is tried again at the next use; once read, the bytes stay unchanged for
// the region's lifetime. The bytes belong to the file version (VdbFile::Region): every engine
// of the process that opened that version reads them once and shares them. One engine's
// objects are used by one thread at a time.
class VdbRegion {
 public:
  // False when [offset, offset + size) is not inside the database's file.
  bool Bind(const CVdbDatabase* database, uint64_t offset, uint64_t size);
  // The bytes, or nullptr when they cannot be read now.
  const uint8_t* data() const { return bytes_ != nullptr ? bytes_ : Load(); }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* Load() const;

  const CVdbDatabase* database_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  mutable const uint8_t* bytes_ = nullptr;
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
  // in the drive. A file that cannot be opened shows "Can't Open Database file" when
  // `report_failure` is set. False on any failure; a damaged file never opens partly.
  bool Open(const std::string& path, const DatabaseConfig& config, bool report_failure = true);
  bool IsOpen() const { return open_; }

  // Why the last Open failed: the errno of the failing system call, 0 when the file opened but
  // is no database (or the disc was not in the drive).
  int OpenError() const { return open_error_; }
  // The same for an operator: why the file is not served ("" while the database is open).
  std::string WhyNotOpen() const;
  // The last Open failed for a passing reason (out of descriptors or memory, an interrupted
  // call, a file written while it was read or that a writer is halfway through): it may well
  // succeed when tried again.
  bool FailedForAPassingReason() const;
  // A hard-disk database whose path no longer names what it holds: the file it opened was
  // changed or replaced since (one stat of the path, at most once every
  // VdbFile::kPathRecheckNs for all the engines of the process); or, when its open failed, the
  // path names something else than it did then (the file appeared, changed, went).
  bool PathChanged() const;

  // ---- Requests (see CDatabaseList) ----
  // A request begins using the database: nothing has been read or has failed yet.
  void StartRequest() const {
    read_failed_ = false;
    unchecked_reads_ = false;
  }
  // Everything the request read came whole from the version of the file that was opened: no
  // read failed, and, when it read from the file past the shared memory (which holds only
  // bytes checked to be this version's, VdbFile), the file still holds that version (fstat;
  // a file replaced by rename is still whole). A file that changed is marked so.
  bool RequestWasWhole() const;
  bool ReadFailed() const { return read_failed_; }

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
  // read comes up short; never a zero-filled success. Small reads go through the cached blocks.
  bool ReadAt(uint64_t offset, void* dst, size_t size) const;
  // The same straight from the file, for values that are copied out whole (blobs): their
  // bytes would only crowd the cache that the structure and the texts live in.
  bool ReadUncached(uint64_t offset, void* dst, size_t size) const;
  // Bytes [offset, offset + size): a view into a cached block of the file when they lie in one,
  // else a copy read into `scratch`. A view stays valid for the database's lifetime. nullptr
  // when they are not all in the file or cannot be read.
  const uint8_t* ViewAt(uint64_t offset, size_t size, std::vector<uint8_t>* scratch) const {
    // Most reads of a database in use fall in a block already read.
    const uint64_t index = offset >> kBlockShift;
    if (size > 0 && index < block_count_ && ((offset + size - 1) >> kBlockShift) == index &&
        InFile(offset, size)) {
      if (const uint8_t* block = blocks_[index].load(std::memory_order_acquire)) {
        return block + (offset & (kBlockBytes - 1));
      }
    }
    return ViewOrCopy(offset, size, scratch);
  }
  bool InFile(uint64_t offset, uint64_t size) const {
    return offset <= file_size_ && size <= file_size_ - offset;
  }
  // The bytes [offset, offset + size) of the file version, read once and shared (VdbRegion).
  const uint8_t* LoadRegion(uint64_t offset, uint64_t size) const;
  uint64_t FileSize() const { return file_size_; }
  const std::vector<VdbDirectoryEntry>& directory() const { return directory_; }
  const std::string& path() const { return path_; }
  const DatabaseConfig& config() const { return config_; }
  // The file version this database reads (nullptr before an open).
  VdbFile* File() const { return file_.get(); }

  // Called with the path whenever a file has just been opened, before its structure is read,
  // so that a test can change the file at that very moment. An empty function removes it.
  static void SetOpenedHookForTesting(std::function<void(const std::string&)> hook);

 private:
  void Close();
  // `why`, when given, says more than the errno does (a static text).
  bool Fail(int error, const char* why = nullptr);

  static constexpr int kBlockShift = VdbFile::kBlockShift;
  static constexpr uint64_t kBlockBytes = VdbFile::kBlockBytes;
  const uint8_t* CachedBlock(uint64_t index) const;
  const uint8_t* ViewOrCopy(uint64_t offset, size_t size, std::vector<uint8_t>* scratch) const;
  bool ReadFromDisc(uint64_t offset, void* dst, size_t size) const;

  std::string path_;
  DatabaseConfig config_;
  bool open_ = false;
  int open_error_ = 0;
  const char* open_failure_ = nullptr;  // what Fail was told beside the errno
  // For a database whose open failed: the file version that failed, or what the path named
  // as the open began (PathChanged).
  bool failed_stat_ok_ = false;
  int failed_stat_error_ = 0;
  VdbFileIdentity failed_identity_;
  // The file version read: its descriptor and blocks for a hard-disk database (kept open for
  // the database's lifetime), a private one without a descriptor for a disc database.
  std::shared_ptr<VdbFile> file_;
  int fd_ = -1;                      // file_'s descriptor once open; -1 for a disc database
  uint64_t file_size_ = 0;
  int64_t file_modified_ns_ = 0;     // a disc file's modification time, checked at every read
  const std::atomic<const uint8_t*>* blocks_ = nullptr;  // file_'s block table
  uint64_t block_count_ = 0;
  mutable bool read_failed_ = false;
  mutable bool unchecked_reads_ = false;  // read from the file, not checked since (a request's)
  std::vector<VdbDirectoryEntry> directory_;
  std::vector<std::unique_ptr<CVdbTable>> tables_;
};

#endif  // ETOVASK_SEARCH_ENGINE_VDB_DATABASE_H_
