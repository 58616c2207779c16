#include "search/engine/vdb_database.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/file_util.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "search/engine/engine_file.h"
#include "search/engine/query_request.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"

namespace {

using vdb::LoadI32;
using vdb::LoadName;
using vdb::LoadU32;

// Set by tests only, before engines run.
std::function<void(const std::string&)>& OpenedHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void CVdbDatabase::SetOpenedHookForTesting(std::function<void(const std::string&)> hook) {
  OpenedHook() = std::move(hook);
}

CVdbDatabase::CVdbDatabase() = default;

CVdbDatabase::~CVdbDatabase() { Close(); }

void CVdbDatabase::Close() {
  // The tables and their regions refer to the file's memory: they go first.
  tables_.clear();
  directory_.clear();
  blocks_ = nullptr;
  block_count_ = 0;
  fd_ = -1;
  file_.reset();
  open_ = false;
}

bool CVdbDatabase::Fail(int error, const char* why) {
  // What failed: the file version read, or else what the path named when the open began. Not
  // what it names now: a file found half written may be whole by now, and must then be tried.
  if (file_ != nullptr) {
    failed_stat_ok_ = true;
    failed_stat_error_ = 0;
    failed_identity_ = file_->identity();
  }
  Close();
  open_error_ = error;
  open_failure_ = why;
  return false;
}

std::string CVdbDatabase::WhyNotOpen() const {
  if (open_) return "";
  if (open_failure_ != nullptr) return open_failure_;
  if (open_error_ != 0) return std::strerror(open_error_);
  return config_.on_hard_disk ? "it is not a whole database file"
                              : "its disc is not in the drive, or it is not a whole database file";
}

bool CVdbDatabase::Open(const std::string& path, const DatabaseConfig& config,
                        bool report_failure) {
  Close();
  path_ = path;
  config_ = config;
  open_error_ = 0;
  open_failure_ = nullptr;
  read_failed_ = false;
  unchecked_reads_ = false;
  // What the path names as the open begins, kept should it fail before a file is read.
  failed_stat_ok_ = PathIdentity(path_, &failed_identity_);
  failed_stat_error_ = failed_stat_ok_ ? 0 : errno;
  if (!config_.on_hard_disk && !CheckDiscId(config_.disc_number)) return Fail(0);

  int error = EINVAL;
  const char* why = nullptr;
  struct stat st;
  if (config_.file_name.empty()) {
    error = ENOENT;
  } else if (config_.on_hard_disk) {
    file_ = VdbFile::OpenShared(path_, &error, &why);
  } else {
    // A disc database keeps a descriptor only while it opens: later reads find the disc again.
    errno = 0;
    fd_ = platform::OpenRegularFile(path_, 0, &st);
    if (fd_ < 0) {
      error = errno != 0 ? errno : EINVAL;
    } else {
      file_ = VdbFile::Private(VdbFileIdentity::Of(st));
    }
  }
  if (file_ == nullptr) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // A file that is not whole yet (being written, changed lately) is served once it is: no
    // message for that.
    if (report_failure && error != EAGAIN) {
      platform::ShowMessageBox(u"Can't Open Database file", u"", platform::MB_OK);
    }
    return Fail(error, why);
  }
  if (config_.on_hard_disk) {
    fd_ = file_->fd();
    blocks_ = file_->blocks();
    block_count_ = file_->block_count();
  }
  file_size_ = file_->size();
  file_modified_ns_ = file_->identity().modified_ns;
  if (OpenedHook()) OpenedHook()(path_);
  const int disc_fd = config_.on_hard_disk ? -1 : fd_;
  auto fail = [&] {
    if (disc_fd >= 0) ::close(disc_fd);
    return Fail(0);
  };
  if (file_size_ < vdb::kMinFileSize) return fail();

  uint8_t head[vdb::kMinFileSize];
  if (!ReadAt(0, head, sizeof head)) return fail();
  std::u16string tag = LoadName(head, vdb::kTagBytes);
  int32_t count = static_cast<int32_t>(LoadU32(head + vdb::kTableCountOffset));
  if (!platform::EqualsNoCase(tag, u"ZQS1.0") || count < 0 ||
      !InFile(vdb::kDirectoryOffset, uint64_t{vdb::kDirectoryEntrySize} * uint64_t(count))) {
    return fail();
  }
  std::vector<uint8_t> dir(size_t{vdb::kDirectoryEntrySize} * size_t(count));
  if (!ReadAt(vdb::kDirectoryOffset, dir.data(), dir.size())) return fail();
  directory_.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + size_t{vdb::kDirectoryEntrySize} * size_t(i);
    directory_[size_t(i)].name = LoadName(e, vdb::kDirectoryNameBytes);
    directory_[size_t(i)].offset = LoadU32(e + vdb::kDirectoryTableOffset);
  }

  tables_.reserve(directory_.size());
  for (const VdbDirectoryEntry& entry : directory_) {
    auto table = std::make_unique<CVdbTable>();
    // A damaged table makes the whole file unusable rather than half-open.
    if (!table->Open(this, entry.name)) return fail();
    tables_.push_back(std::move(table));
  }
  int transform = config_.transform_name.empty() ? -1 : FindTable(config_.transform_name);
  if (transform >= 0) {
    for (auto& t : tables_) t->SetTransformTable(tables_[size_t(transform)].get());
  }
  // The structure just read is kept for the database's life: it must be the version opened,
  // not a file that changed while it was read. Such a file may well be whole at the next
  // request (a write within one tick leaves it looking as it did): a passing failure.
  if (!file_->StillAsOpened()) {
    if (disc_fd >= 0) ::close(disc_fd);
    return Fail(EAGAIN, "it changed while it was being opened");
  }
  // Disc databases read by path every time, so the descriptor is dropped after the open.
  if (disc_fd >= 0) {
    ::close(disc_fd);
    fd_ = -1;
  }
  read_failed_ = false;
  unchecked_reads_ = false;
  open_ = true;
  return true;
}

bool CVdbDatabase::FailedForAPassingReason() const {
  if (open_) return false;
  switch (open_error_) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

bool CVdbDatabase::PathChanged() const {
  if (open_) return file_ == nullptr || !file_->PathStillNamesIt(path_);
  VdbFileIdentity now;
  const bool ok = PathIdentity(path_, &now);
  if (ok != failed_stat_ok_) return true;
  return ok ? !(now == failed_identity_) : errno != failed_stat_error_;
}

bool CVdbDatabase::RequestWasWhole() const {
  if (read_failed_) return false;
  // Bytes from the shared memory are this version's; so are bytes read from the file when it
  // still holds this version after them. A disc database checks its file at every read.
  if (!unchecked_reads_ || !open_ || file_ == nullptr) return true;
  return file_->StillAsOpened();
}

int CVdbDatabase::FindTable(std::u16string_view name) const {
  for (size_t i = 0; i < directory_.size(); ++i) {
    if (platform::EqualsNoCase(directory_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

CVdbTable* CVdbDatabase::Table(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= tables_.size()) return nullptr;
  return tables_[size_t(index)].get();
}

bool CVdbDatabase::IsValidRequest(const QueryRequest& request) const {
  if (!open_) return false;
  if (static_cast<uint32_t>(request.table) >= tables_.size()) return false;
  return tables_[size_t(request.table)]->HasColumn(request);
}

bool CVdbDatabase::Search(const QueryRequest& request, CRecordNumberSet* set) const {
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  return table != nullptr && table->Search(request, set);
}

bool CVdbDatabase::RangeSearch(const QueryRequest& request, CRecordNumberSet* set) const {
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  return table != nullptr && table->RangeSearch(request, set);
}

bool CVdbDatabase::WriteRowFields(const QueryRequest& request, int32_t row,
                                  std::u16string* text) const {
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  if (table == nullptr) {
    text->clear();
    return false;
  }
  return table->WriteRowFields(request, row, text);
}

bool CVdbDatabase::AppendRowFields(const QueryRequest& request, int32_t row,
                                   CVelString* text) const {
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  return table != nullptr && table->AppendRowFields(request, row, text);
}

bool CVdbDatabase::ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out) const {
  out->clear();
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  return table != nullptr && table->ReadBlob(request, out);
}

bool CVdbDatabase::KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set) const {
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  return table != nullptr && table->KeepTextLength8(request, set);
}

const uint8_t* CVdbDatabase::CachedBlock(uint64_t index) const {
  // While the file is being opened its structure is read once, straight from the file: the
  // cache serves the reads of a database in use.
  if (fd_ < 0 || !open_) return nullptr;
  return file_->Block(index);
}

bool CVdbDatabase::ReadFromDisc(uint64_t offset, void* dst, size_t size) const {
  // The disc may have been taken out (or changed) since the open, or put back into another
  // drive or mounted elsewhere: the file is looked for on whichever drive holds the disc now,
  // and must be the same file (size and modification time; its device and inode depend on
  // where it is mounted).
  const std::string path =
      FindDiscFile(config_.disc_number, platform::Utf16ToUtf8(config_.file_name));
  if (path.empty()) return false;
  struct stat now;
  const int fd = platform::OpenRegularFile(path, 0, &now);
  if (fd < 0) return false;
  const VdbFileIdentity identity = VdbFileIdentity::Of(now);
  const bool ok = static_cast<uint64_t>(identity.size) == file_size_ &&
                  identity.modified_ns == file_modified_ns_ && ReadFileAt(fd, offset, dst, size);
  ::close(fd);
  return ok;
}

bool CVdbDatabase::ReadUncached(uint64_t offset, void* dst, size_t size) const {
  if (!InFile(offset, size)) return false;
  if (size == 0) return true;
  if (fd_ < 0) {
    if (ReadFromDisc(offset, dst, size)) return true;
    read_failed_ = true;
    return false;
  }
  // Bytes read past the shared memory: the request checks the file once at its end.
  unchecked_reads_ = true;
  if (ReadFileAt(fd_, offset, dst, size)) return true;
  read_failed_ = true;
  return false;
}

bool CVdbDatabase::ReadAt(uint64_t offset, void* dst, size_t size) const {
  if (!InFile(offset, size)) return false;
  if (size == 0) return true;
  // Small reads go through the cached blocks; large ones (whole regions) are read straight
  // into place, as are all reads once the cache's budget is spent.
  auto* out = static_cast<uint8_t*>(dst);
  if (fd_ >= 0 && size <= kBlockBytes) {
    const uint64_t first = offset >> kBlockShift, last = (offset + size - 1) >> kBlockShift;
    const uint8_t* a = CachedBlock(first);
    const uint8_t* b = a == nullptr || last == first ? a : CachedBlock(last);
    if (a != nullptr && b != nullptr) {
      const size_t in_first =
          static_cast<size_t>(std::min<uint64_t>(size, ((first + 1) << kBlockShift) - offset));
      std::memcpy(out, a + (offset - (first << kBlockShift)), in_first);
      if (in_first < size) std::memcpy(out + in_first, b, size - in_first);
      return true;
    }
  }
  return ReadUncached(offset, out, size);
}

const uint8_t* CVdbDatabase::ViewOrCopy(uint64_t offset, size_t size,
                                        std::vector<uint8_t>* scratch) const {
  if (!InFile(offset, size)) return nullptr;
  if (size > 0 && fd_ >= 0 && (offset >> kBlockShift) == ((offset + size - 1) >> kBlockShift)) {
    if (const uint8_t* block = CachedBlock(offset >> kBlockShift)) {
      return block + (offset & (kBlockBytes - 1));
    }
  }
  scratch->resize(std::max<size_t>(size, 1));
  return ReadAt(offset, scratch->data(), size) ? scratch->data() : nullptr;
}

const uint8_t* CVdbDatabase::LoadRegion(uint64_t offset, uint64_t size) const {
  if (file_ == nullptr || !InFile(offset, size)) return nullptr;
  const uint8_t* bytes = file_->Region(offset, size, [&](uint8_t* into) {
    return ReadAt(offset, into, static_cast<size_t>(size));
  });
  // A region that could not be read, or was read from a file that changed meanwhile.
  if (bytes == nullptr) read_failed_ = true;
  return bytes;
}

bool VdbRegion::Bind(const CVdbDatabase* database, uint64_t offset, uint64_t size) {
  database_ = database;
  offset_ = offset;
  size_ = size;
  bytes_ = nullptr;
  return database->InFile(offset, size);
}

const uint8_t* VdbRegion::Load() const {
  if (database_ == nullptr) return nullptr;
  bytes_ = database_->LoadRegion(offset_, size_);
  return bytes_;
}
