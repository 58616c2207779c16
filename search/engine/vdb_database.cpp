#include "search/engine/vdb_database.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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
  if (map_ != nullptr) {
    ::munmap(const_cast<uint8_t*>(map_), file_size_);
    map_ = nullptr;
  }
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

  uint64_t size = 0;
  const int fd = config_.file_name.empty() ? -1 : OpenRegularFile(path_, 0, &size);
  if (fd < 0) {
    platform::ShowMessageBox(u"Can't Open Database file", u"", platform::MB_OK);
    return false;
  }
  fd_ = fd;
  file_size_ = size;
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

  // Hard-disk databases serve their field reads from a private read-only mapping. Disc
  // databases read by path every time, so the kept descriptor is dropped after the open.
  if (config_.on_hard_disk) {
    void* m = ::mmap(nullptr, file_size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m != MAP_FAILED) map_ = static_cast<const uint8_t*>(m);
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
  if (map_ != nullptr || !config_.on_hard_disk) {
    ::close(fd_);
    fd_ = -1;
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

bool CVdbDatabase::ReadBlob(const QueryRequest& request, std::vector<uint8_t>* out) const {
  out->clear();
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  return table != nullptr && table->ReadBlob(request, out);
}

bool CVdbDatabase::KeepTextLength8(const QueryRequest& request, CRecordNumberSet* set) const {
  CVdbTable* table = open_ ? Table(request.table) : nullptr;
  return table != nullptr && table->KeepTextLength8(request, set);
}

bool CVdbDatabase::ReadAt(uint64_t offset, void* dst, size_t size) const {
  if (!InFile(offset, size)) return false;
  if (size == 0) return true;
  // While the file is being opened its descriptor is still at hand: reading the structure
  // through it leaves the mapping untouched, which keeps opening and closing cheap.
  if (fd_ >= 0) return ReadFileAt(fd_, offset, dst, size);
  if (map_ != nullptr) {
    std::memcpy(dst, map_ + offset, size);
    return true;
  }
  // A disc database: the disc may have been taken out (or changed) since the open.
  uint64_t now = 0;
  const int fd = OpenRegularFile(path_, 0, &now);
  if (fd < 0) return false;
  const bool ok = now == file_size_ && ReadFileAt(fd, offset, dst, size);
  ::close(fd);
  return ok;
}

const uint8_t* CVdbDatabase::LoadRegion(uint64_t offset, uint64_t size,
                                        std::vector<uint8_t>* keep) const {
  if (!InFile(offset, size)) return nullptr;
  if (map_ != nullptr) return map_ + offset;
  static const uint8_t kNothing = 0;
  if (size == 0) return &kNothing;
  keep->resize(static_cast<size_t>(size));
  if (!ReadAt(offset, keep->data(), keep->size())) return nullptr;
  return keep->data();
}

const uint8_t* CVdbDatabase::ViewAt(uint64_t offset, size_t size,
                                    std::vector<uint8_t>* scratch) const {
  if (!InFile(offset, size)) return nullptr;
  if (map_ != nullptr) return map_ + offset;
  scratch->resize(size);
  return ReadAt(offset, scratch->data(), size) ? scratch->data() : nullptr;
}
