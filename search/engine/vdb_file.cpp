#include "search/engine/vdb_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

#include "platform/file_util.h"
#include "platform/file_watch.h"
#include "platform/heap.h"
#include "search/engine/engine_file.h"
#include "search/engine/engine_log.h"

namespace {

constexpr uint64_t kDefaultBlockCacheBudget = uint64_t{48} << 20;
// Freeing at least this much at once is worth handing the heap back to the system, once the
// versions have stopped coming for this long: handing it back while files are replaced many
// times a second would only have the next version fault the same pages in again.
constexpr uint64_t kReturnHeapBytes = uint64_t{1} << 20;
constexpr int64_t kReturnHeapQuietNs = 1000000000;

std::atomic<bool> g_heap_to_return{false};
std::atomic<int64_t> g_last_release_ns{0};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<int64_t> g_unwatched_settle_ns{VdbFile::kUnwatchedSettleNs};

int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Says once for the process that a file has no watch, and what follows from that.
void SayUnwatched(const std::string& path, const platform::FileWriteWatch& watch) {
  static std::atomic<bool> said{false};
  if (!EngineLogWanted() || said.exchange(true)) return;
  EngineLog("no change watch",
            "no change watch for " + path + " (" + watch.WhyInactive() +
                "): changes to database files are seen only by their size and times, and a "
                "file changed within the last 2 s is not served");
}

std::atomic<uint64_t> g_block_budget{kDefaultBlockCacheBudget};
std::atomic<uint64_t> g_cached_block_bytes{0};
std::atomic<uint64_t> g_region_bytes{0};

// Every file version some database of the process has open, found by identity. Looked at only
// when a database opens; never destroyed, so that engines destroyed at exit still find it.
struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<VdbFile>> files;
};

Registry& Files() {
  static Registry* registry = new Registry;
  return *registry;
}

// The live, unchanged version with this identity, or nullptr. Called with the registry locked;
// drops the entries of versions that are gone.
std::shared_ptr<VdbFile> FindLocked(Registry& r, const VdbFileIdentity& identity) {
  std::shared_ptr<VdbFile> found;
  auto gone = std::remove_if(r.files.begin(), r.files.end(), [&](const std::weak_ptr<VdbFile>& w) {
    std::shared_ptr<VdbFile> f = w.lock();
    if (f == nullptr) return true;
    // A write the watch has posted but nobody has read yet is found by the opener's own check
    // at the end of its open, which then fails for a passing reason: asking the kernel here
    // would cost every open a system call.
    if (found == nullptr && !f->changed() && f->identity() == identity &&
        !f->KnownWrittenSinceOpened()) {
      found = std::move(f);
    }
    return false;
  });
  r.files.erase(gone, r.files.end());
  return found;
}

}  // namespace

VdbFileIdentity VdbFileIdentity::Of(const struct stat& st) {
  VdbFileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  id.changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

bool PathIdentity(const std::string& path, VdbFileIdentity* identity) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *identity = VdbFileIdentity::Of(st);
  return true;
}

bool DescriptorIdentity(int fd, VdbFileIdentity* identity) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *identity = VdbFileIdentity::Of(st);
  return true;
}

std::shared_ptr<VdbFile> VdbFile::OpenShared(const std::string& path, int* error,
                                             const char** why) {
  *error = 0;
  const char* unused_why = nullptr;
  if (why == nullptr) why = &unused_why;
  *why = nullptr;
  // Another engine's descriptor serves when the path still names the version it opened: no
  // descriptor of our own is needed for it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    *error = EINVAL;
    return nullptr;
  }
  Registry& r = Files();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (auto found = FindLocked(r, VdbFileIdentity::Of(st))) return found;
  }
  errno = 0;
  const int fd = platform::OpenRegularFile(path, 0, &st);
  if (fd < 0) {
    *error = errno != 0 ? errno : EINVAL;
    return nullptr;
  }
  auto fail = [fd, error](int why) -> std::shared_ptr<VdbFile> {
    ::close(fd);
    *error = why;
    return nullptr;
  };
  // The watch begins before the identity is taken and before anything is read, so that every
  // write after what this version holds is seen.
  std::unique_ptr<platform::FileWriteWatch> watch;
  try {
    watch = std::make_unique<platform::FileWriteWatch>(fd);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  // A writer is halfway through the file: what it holds now is no version. Tried again at the
  // next request, by when the writer may have closed it.
  if (watch->BeingWritten()) {
    *why = "a writer holds it open after writing to it";
    return fail(EAGAIN);
  }
  if (!watch->active()) SayUnwatched(path, *watch);
  // Read before the identity is taken: the change time is at least this far behind then.
  const int64_t clock_ns = WallClockNs();
  VdbFileIdentity identity;
  if (!DescriptorIdentity(fd, &identity)) return fail(errno);
  if (!watch->active() &&
      clock_ns - identity.changed_ns < g_unwatched_settle_ns.load(std::memory_order_relaxed)) {
    // Also a change time ahead of this clock: it may be a writer's of this very moment.
    *why = "it changed within the last 2 s, and no change watch follows it";
    return fail(EAGAIN);
  }
  std::lock_guard<std::mutex> lock(r.mutex);
  if (auto found = FindLocked(r, identity)) {
    ::close(fd);  // opened meanwhile by another engine
    return found;
  }
  std::shared_ptr<VdbFile> file;
  try {
    file = std::make_shared<VdbFile>(fd, identity);
    file->watch_ = std::move(watch);
    file->path_ = path;
    r.files.push_back(file);
  } catch (const std::bad_alloc&) {
    if (file == nullptr) ::close(fd);
    *error = ENOMEM;
    return nullptr;
  }
  return file;
}

std::shared_ptr<VdbFile> VdbFile::Private(const VdbFileIdentity& identity) {
  return std::make_shared<VdbFile>(-1, identity);
}

VdbFile::VdbFile(int fd, const VdbFileIdentity& identity) : fd_(fd), identity_(identity) {
  if (fd_ >= 0 && identity_.size > 0) {
    block_count_ = (static_cast<uint64_t>(identity_.size) + kBlockBytes - 1) >> kBlockShift;
    blocks_ = std::make_unique<std::atomic<const uint8_t*>[]>(static_cast<size_t>(block_count_));
    for (uint64_t i = 0; i < block_count_; ++i) blocks_[i].store(nullptr, std::memory_order_relaxed);
  }
}

VdbFile::~VdbFile() {
  for (uint64_t i = 0; i < block_count_; ++i) delete[] blocks_[i].load(std::memory_order_relaxed);
  const uint64_t freed = block_bytes_.load() + region_bytes_ + derived_bytes_;
  g_cached_block_bytes.fetch_sub(block_bytes_.load(), std::memory_order_relaxed);
  g_region_bytes.fetch_sub(region_bytes_, std::memory_order_relaxed);
  blocks_.reset();
  regions_.clear();
  derived_.clear();  // the last holder: every database reading the version has let it go
  watch_.reset();
  if (fd_ >= 0) ::close(fd_);
  // The readers of many threads allocated this memory, each in a pool of its own, and freeing
  // it does not shrink the process: a server whose files are replaced would keep its peak.
  if (freed >= kReturnHeapBytes) {
    g_last_release_ns.store(SteadyNs(), std::memory_order_relaxed);
    g_heap_to_return.store(true, std::memory_order_release);
  }
}

void VdbFile::ReturnFreedHeapWhenQuiet() {
  if (!g_heap_to_return.load(std::memory_order_acquire)) return;
  if (SteadyNs() - g_last_release_ns.load(std::memory_order_relaxed) < kReturnHeapQuietNs) return;
  if (g_heap_to_return.exchange(false)) platform::ReturnFreedHeap();
}

const uint8_t* VdbFile::Block(uint64_t index) {
  if (index >= block_count_) return nullptr;
  if (const uint8_t* block = blocks_[index].load(std::memory_order_acquire)) return block;
  if (changed()) return nullptr;  // nothing more of a version known to have changed is kept
  const uint64_t start = index << kBlockShift;
  const uint64_t bytes = std::min(kBlockBytes, size() - start);
  // Room in the budget is taken before the read, so that readers on many threads together
  // never hold more than the budget.
  const uint64_t budget = g_block_budget.load(std::memory_order_relaxed);
  if (g_cached_block_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes > budget) {
    g_cached_block_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    return nullptr;
  }
  uint8_t* block = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
  if (block == nullptr || !ReadFileAt(fd_, start, block, static_cast<size_t>(bytes)) ||
      !StillAsOpened()) {
    delete[] block;
    g_cached_block_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    return nullptr;
  }
  const uint8_t* expected = nullptr;
  if (!blocks_[index].compare_exchange_strong(expected, block, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    // Another reader published the same block first: its bytes serve.
    delete[] block;
    g_cached_block_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    return expected;
  }
  block_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  return block;
}

const uint8_t* VdbFile::Region(uint64_t offset, uint64_t size,
                               const std::function<bool(uint8_t*)>& read) {
  if (size > std::numeric_limits<size_t>::max() - 1) return nullptr;
  const std::pair<uint64_t, uint64_t> key(offset, size);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = regions_.find(key);
    if (found != regions_.end()) return found->second.get();
  }
  if (changed()) return nullptr;
  // Read without the lock: a large region takes a while, and other regions need not wait.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size) + 1]);
  if (!read(bytes.get()) || !StillAsOpened()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto [at, inserted] = regions_.emplace(key, std::move(bytes));
  if (inserted) {
    region_bytes_ += size;
    g_region_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  return at->second.get();
}

VdbFile::Derived VdbFile::FindDerived(uint64_t key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = derived_.find(key);
  return found == derived_.end() ? nullptr : found->second;
}

VdbFile::Derived VdbFile::KeepDerived(uint64_t key, Derived table) {
  // Derived from bytes that may have been read from the file just now: kept only when they
  // are this version's. The caller's own request checks for itself what it read.
  if (!StillAsOpened()) return table;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = derived_.find(key);
  if (found != derived_.end()) return found->second;
  if (derived_bytes_ + table->size() > kDerivedBudget) {
    derived_.clear();  // tables in use are held by their users
    derived_bytes_ = 0;
  }
  derived_bytes_ += table->size();
  derived_.emplace(key, table);
  return table;
}

bool VdbFile::StillAsOpened() {
  if (fd_ < 0) return true;
  if (changed()) return false;
  VdbFileIdentity now;
  // Unwatched, the change time counts too: a write whose modification time was set back
  // afterwards (rsync, touch) still moved it.
  if (DescriptorIdentity(fd_, &now) &&
      (Watched() ? now.SameContents(identity_) : now == identity_) && !WrittenSinceOpened()) {
    return true;
  }
  MarkChanged();
  return false;
}

bool VdbFile::WrittenSinceOpened() {
  if (watch_ == nullptr || !watch_->Written()) return false;
  MarkChanged();
  return true;
}

bool VdbFile::KnownWrittenSinceOpened() const {
  return watch_ != nullptr && watch_->KnownWritten();
}

bool VdbFile::Watched() const { return watch_ != nullptr && watch_->active(); }

bool VdbFile::PathStillNamesIt(const std::string& path) {
  const int64_t now = SteadyNs();
  if (changed()) return false;
  const bool remembered = path == path_;
  if (remembered && now - path_seen_ns_.load(std::memory_order_relaxed) < kPathRecheckNs) {
    return true;
  }
  VdbFileIdentity named;
  if (!PathIdentity(path, &named) || !(named == identity_) || WrittenSinceOpened()) return false;
  // The time taken before the stat: the look is at least that recent.
  if (remembered) path_seen_ns_.store(now, std::memory_order_relaxed);
  return true;
}

uint64_t VdbFile::CachedBlockBytes() { return g_cached_block_bytes.load(); }
uint64_t VdbFile::RegionBytes() { return g_region_bytes.load(); }
uint64_t VdbFile::BlockCacheBudget() { return g_block_budget.load(); }

void VdbFile::SetUnwatchedSettleForTesting(int64_t ns) {
  g_unwatched_settle_ns.store(ns < 0 ? kUnwatchedSettleNs : ns);
}

void VdbFile::SetBlockCacheBudgetForTesting(uint64_t bytes) {
  g_block_budget.store(bytes == 0 ? kDefaultBlockCacheBudget : bytes);
}

size_t VdbFile::LiveFiles() {
  Registry& r = Files();
  std::lock_guard<std::mutex> lock(r.mutex);
  return static_cast<size_t>(std::count_if(r.files.begin(), r.files.end(),
                                           [](const std::weak_ptr<VdbFile>& w) {
                                             return !w.expired();
                                           }));
}
