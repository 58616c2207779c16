// One version of a database file, shared by every engine of the process that opened it: its
// descriptor, its cached 64 KiB blocks, the regions read into memory and the tables derived from
// them. The dictionary server runs one engine per road, and roads over the same files share one
// VdbFile per file version, so the process's file memory does not grow with the number of roads.
//
// A version is told apart by its identity: device, inode, size, modification and change time.
// A file rewritten in place or replaced by rename has another identity, so it gets a VdbFile of
// its own, and the old version's memory goes when the last database holding it lets it go.
//
// Cached blocks: one process-wide budget (BlockCacheBudget()) for all files together. A block is
// read on its first use and kept for the life of its VdbFile; once the budget is spent, reads go
// to the file (the operating system's page cache is the shared cache behind pread). Blocks are
// published with one atomic pointer each, so a lookup takes no lock.
//
// Nothing is shared before it is known to be this version's: after a block, a region or the
// reads behind a derived table come from the file, the file is checked with fstat (same inode,
// size and modification time, which a write changes before it changes any byte) and with the
// version's write watch, and only then published. Memory shared here therefore never mixes
// versions, and a request that reads only from it needs no check of its own.
//
// The write watch (platform::FileWriteWatch, set up before the identity is taken and anything
// is read) tells of writes that leave the size and modification time as they were: a rewrite
// in place within one tick of the clock that file times come from. Any write seen marks the
// version changed. A file found written and not yet closed by its writer is not opened (a
// passing failure, tried again at the next request): what it holds may be halfway.
//
// Where no watch can be set up (no inotify queue left for the user, no /proc), the file times
// alone decide, and a write within one tick of the last one cannot be told from no write. So
// an unwatched version is opened only once its change time (which every write, truncation or
// setting of times moves, and which no one can set back) lies kUnwatchedSettleNs behind the
// clock read before its identity was taken: every later write then gets a later change time,
// whatever the grain of the file system's clock (up to 2 s). A file changed more recently is
// not opened (a passing failure). An unwatched version is still its own while its whole
// identity, change time included, is as it was. The process says once, through the engine's
// log, that it has no watch.
//
// Memory: a version's blocks, regions and derived tables go when the last database holding it
// lets it go; the freed heap is handed back to the system once no version has gone for a
// second (ReturnFreedHeapWhenQuiet, at the end of every request).
#ifndef ETOVASK_SEARCH_ENGINE_VDB_FILE_H_
#define ETOVASK_SEARCH_ENGINE_VDB_FILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct stat;

namespace platform {
class FileWriteWatch;
}

// What tells one version of a file from another.
struct VdbFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const VdbFileIdentity&) const = default;
  static VdbFileIdentity Of(const struct stat& st);
  // The same bytes: inode, size and modification time. The change time is left out: it moves
  // when a file loses its name to a replacement, or on chmod, neither of which touches a byte.
  bool SameContents(const VdbFileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified_ns == o.modified_ns;
  }
};

// The identity of the file at `path` (links followed), or false with errno set.
bool PathIdentity(const std::string& path, VdbFileIdentity* identity);
// The identity of the file open at `fd`, or false with errno set.
bool DescriptorIdentity(int fd, VdbFileIdentity* identity);

class VdbFile {
 public:
  static constexpr int kBlockShift = 16;
  static constexpr uint64_t kBlockBytes = uint64_t{1} << kBlockShift;
  // Derived tables (the full text's lead places) of one file version, all together.
  static constexpr size_t kDerivedBudget = size_t{16} << 20;

  // A path is looked at again (stat) at most this often for all the engines of the process
  // together, so that roads answering many requests a second do not each make a system call
  // per request to learn that nothing changed.
  static constexpr int64_t kPathRecheckNs = 1000000;
  // How far behind the clock an unwatched file's change time must lie before it is opened.
  static constexpr int64_t kUnwatchedSettleNs = 2000000000;

  // The version of the regular file at `path` that some engine of the process has open already,
  // else the file opened now, without blocking. nullptr on failure, with `*error` = the errno
  // of the failing call (EINVAL for something other than a regular file), or EAGAIN when the
  // file is not whole yet (a writer holds it open after writing, or it is unwatched and
  // changed lately), with the reason in `*why` when given.
  static std::shared_ptr<VdbFile> OpenShared(const std::string& path, int* error,
                                             const char** why = nullptr);
  // A file of one database's own, without a descriptor or blocks (a data-disc database, which
  // opens its file again for every read): only its regions and derived tables are kept.
  static std::shared_ptr<VdbFile> Private(const VdbFileIdentity& identity);

  VdbFile(int fd, const VdbFileIdentity& identity);
  ~VdbFile();
  VdbFile(const VdbFile&) = delete;
  VdbFile& operator=(const VdbFile&) = delete;

  int fd() const { return fd_; }
  const VdbFileIdentity& identity() const { return identity_; }
  uint64_t size() const { return static_cast<uint64_t>(identity_.size); }

  // The block table: entry i holds block i once it has been read, else nullptr. Readers load an
  // entry with acquire order; a non-null block stays valid and unchanged while the file lives.
  const std::atomic<const uint8_t*>* blocks() const { return blocks_.get(); }
  uint64_t block_count() const { return block_count_; }
  // Block `index`, read now when it is not cached yet; nullptr when it is out of range, the
  // budget is spent or it cannot be read (then the caller reads the file itself).
  const uint8_t* Block(uint64_t index);

  // The bytes [offset, offset + size), read once by `read` (into a buffer of size + 1 bytes)
  // and kept while the file lives; every engine asking later gets the same bytes. nullptr when
  // `read` fails or the file changed (it is asked again next time).
  const uint8_t* Region(uint64_t offset, uint64_t size,
                        const std::function<bool(uint8_t*)>& read);

  using Derived = std::shared_ptr<const std::vector<uint8_t>>;
  // A table derived from the file's bytes, kept under `key`, or nullptr.
  Derived FindDerived(uint64_t key) const;
  // Keeps `table`, derived just now, under `key` (a table there already wins) unless the file
  // changed meanwhile. When the derived tables would exceed kDerivedBudget, the ones kept
  // before are let go first; users hold their own copies.
  Derived KeepDerived(uint64_t key, Derived table);

  // The file at fd() still holds this version's bytes (fstat: inode, size, modification
  // time, and the change time too when no watch follows it; and no write seen by the watch);
  // true for a file without a descriptor. A file found changed is marked so.
  bool StillAsOpened();
  // The watch saw a write since the version was opened (it is then marked changed).
  bool WrittenSinceOpened();
  // The same from what the watch has read of the kernel's notices so far (no system call).
  bool KnownWrittenSinceOpened() const;
  // Whether a write watch follows this version (false where none could be set up).
  bool Watched() const;
  // Whether `path` still names this version, from a stat made by any engine of the process
  // less than kPathRecheckNs ago, or else from a stat made now.
  bool PathStillNamesIt(const std::string& path);
  // The file changed under its readers: no open is handed this version again. Its readers
  // notice the change themselves and open afresh.
  void MarkChanged() { changed_.store(true, std::memory_order_relaxed); }
  bool changed() const { return changed_.load(std::memory_order_relaxed); }

  // Hands the heap freed by versions that went back to the system, when one that held much
  // went and none has gone for a second since. Cheap when there is nothing to do: requests
  // call it as they end.
  static void ReturnFreedHeapWhenQuiet();

  // Process-wide figures (for tests and measurements).
  static uint64_t CachedBlockBytes();
  static uint64_t RegionBytes();
  static uint64_t BlockCacheBudget();
  // Replaces kUnwatchedSettleNs (a negative value: the default). For tests.
  static void SetUnwatchedSettleForTesting(int64_t ns);
  // Replaces the budget of cached blocks (0: the default). For tests.
  static void SetBlockCacheBudgetForTesting(uint64_t bytes);
  // How many file versions are live in the process. For tests.
  static size_t LiveFiles();

 private:
  const int fd_;
  const VdbFileIdentity identity_;
  std::atomic<bool> changed_{false};
  uint64_t block_count_ = 0;
  std::unique_ptr<std::atomic<const uint8_t*>[]> blocks_;
  std::atomic<uint64_t> block_bytes_{0};  // what this file's blocks hold of the budget
  std::unique_ptr<platform::FileWriteWatch> watch_;  // nullptr for a file without a descriptor
  std::string path_;  // the path it was opened by, whose last look is remembered:
  std::atomic<int64_t> path_seen_ns_{INT64_MIN / 2};  // when a stat last found it named this

  mutable std::mutex mutex_;  // guards what follows
  std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<uint8_t[]>> regions_;
  uint64_t region_bytes_ = 0;
  std::unordered_map<uint64_t, Derived> derived_;
  size_t derived_bytes_ = 0;
};

#endif  // ETOVASK_SEARCH_ENGINE_VDB_FILE_H_
