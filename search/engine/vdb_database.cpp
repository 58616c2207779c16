#include "search/engine/vdb_database.h"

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

}  // namespace

CVdbDatabase::CVdbDatabase() = default;

CVdbDatabase::~CVdbDatabase() { Close(); }

void CVdbDatabase::Close() {
  tables_.clear();
  directory_.clear();
  blocks_.clear();
  cached_bytes_ = 0;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  open_ = false;
}

bool CVdbDatabase::Open(const std::string& path, const DatabaseConfig& config) {
  Close();
  path_ = path;
  config_ = config;
  if (!config_.on_hard_disk && !CheckDiscId(config_.disc_number)) return false;

  struct stat st;
  const int fd = config_.file_name.empty() ? -1 : platform::OpenRegularFile(path_, 0, &st);
  if (fd < 0) {
    platform::ShowMessageBox(u"Can't Open Database file", u"", platform::MB_OK);
    return false;
  }
  fd_ = fd;
  file_size_ = static_cast<uint64_t>(st.st_size);
  if (file_size_ < vdb::kMinFileSize) {
    Close();
    return false;
  }

  uint8_t head[vdb::kMinFileSize];
  if (!ReadAt(0, head, sizeof head)) {
    Close();
    return false;
  }
  std::u16string tag = LoadName(head, vdb::kTagBytes);
  int32_t count = static_cast<int32_t>(LoadU32(head + vdb::kTableCountOffset));
  if (!platform::EqualsNoCase(tag, u"ZQS1.0") || count < 0 ||
      !InFile(vdb::kDirectoryOffset, uint64_t{vdb::kDirectoryEntrySize} * uint64_t(count))) {
    Close();
    return false;
  }
  std::vector<uint8_t> dir(size_t{vdb::kDirectoryEntrySize} * size_t(count));
  if (!ReadAt(vdb::kDirectoryOffset, dir.data(), dir.size())) {
    Close();
    return false;
  }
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
    if (!table->Open(this, entry.name)) {
      Close();
      return false;
    }
    tables_.push_back(std::move(table));
  }
  int transform = config_.transform_name.empty() ? -1 : FindTable(config_.transform_name);
  if (transform >= 0) {
    for (auto& t : tables_) t->SetTransformTable(tables_[size_t(transform)].get());
  }
  // Disc databases read by path every time, so the descriptor is dropped after the open.
  if (!config_.on_hard_disk) {
    ::close(fd_);
    fd_ = -1;
    blocks_.clear();
    cached_bytes_ = 0;
  }
  open_ = true;
  return true;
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
  if (blocks_.empty()) {
    blocks_.resize(static_cast<size_t>((file_size_ + kBlockBytes - 1) >> kBlockShift));
  }
  if (index >= blocks_.size()) return nullptr;
  if (blocks_[index] != nullptr) return blocks_[index].get();
  const uint64_t start = index << kBlockShift;
  const uint64_t bytes = std::min(kBlockBytes, file_size_ - start);
  if (cached_bytes_ + bytes > kCacheLimit) return nullptr;
  auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
  if (!ReadFileAt(fd_, start, block.get(), static_cast<size_t>(bytes))) return nullptr;
  cached_bytes_ += bytes;
  blocks_[index] = std::move(block);
  return blocks_[index].get();
}

bool CVdbDatabase::ReadFromDisc(uint64_t offset, void* dst, size_t size) const {
  // The disc may have been taken out (or changed) since the open, or put back into another
  // drive or mounted elsewhere: the file is looked for on whichever drive holds the disc now.
  const std::string path =
      FindDiscFile(config_.disc_number, platform::Utf16ToUtf8(config_.file_name));
  if (path.empty()) return false;
  struct stat now;
  const int fd = platform::OpenRegularFile(path, 0, &now);
  if (fd < 0) return false;
  const bool ok =
      static_cast<uint64_t>(now.st_size) == file_size_ && ReadFileAt(fd, offset, dst, size);
  ::close(fd);
  return ok;
}

bool CVdbDatabase::ReadAt(uint64_t offset, void* dst, size_t size) const {
  if (!InFile(offset, size)) return false;
  if (size == 0) return true;
  if (fd_ < 0) return ReadFromDisc(offset, dst, size);
  // Small reads go through the cached blocks; large ones (blobs, whole regions) are read
  // straight into place, or when the cache is full.
  auto* out = static_cast<uint8_t*>(dst);
  if (size <= kBlockBytes) {
    const uint64_t first = offset >> kBlockShift, last = (offset + size - 1) >> kBlockShift;
    const uint8_t* a = CachedBlock(first);
    const uint8_t* b = last == first ? a : CachedBlock(last);
    if (a != nullptr && b != nullptr) {
      const size_t in_first =
          static_cast<size_t>(std::min<uint64_t>(size, ((first + 1) << kBlockShift) - offset));
      std::memcpy(out, a + (offset - (first << kBlockShift)), in_first);
      if (in_first < size) std::memcpy(out + in_first, b, size - in_first);
      return true;
    }
  }
  return ReadFileAt(fd_, offset, out, size);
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

bool VdbRegion::Bind(const CVdbDatabase* database, uint64_t offset, uint64_t size) {
  database_ = database;
  offset_ = offset;
  size_ = size;
  loaded_ = false;
  bytes_.clear();
  return database->InFile(offset, size);
}

const uint8_t* VdbRegion::Load() const {
  if (database_ == nullptr || !database_->InFile(offset_, size_) ||
      size_ > std::numeric_limits<size_t>::max() - 1) {
    return nullptr;
  }
  bytes_.resize(static_cast<size_t>(size_) + 1);  // room for a byte even when empty
  if (!database_->ReadAt(offset_, bytes_.data(), static_cast<size_t>(size_))) {
    bytes_.clear();
    return nullptr;
  }
  loaded_ = true;
  return bytes_.data();
}
