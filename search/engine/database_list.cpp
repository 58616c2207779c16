#include "search/engine/database_list.h"

#include "platform/text.h"

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file in `folder`, found ignoring case as on the discs; the plain path when there is no
// such file, so that the open fails and says so.
std::string DatabasePath(const std::string& folder, const std::u16string& file_name) {
  std::string name = platform::Utf16ToUtf8(file_name);
  std::string found = FindFileNoCase(folder, name);
  return found.empty() ? folder + name : found;
}

}  // namespace

CDatabaseList::CDatabaseList() = default;
CDatabaseList::~CDatabaseList() = default;

bool CDatabaseList::LoadConfig(const std::string& config_path) {
  EngineConfig config = ReadEngineConfig(config_path);
  template_folder_ = std::move(config.template_folder);
  folder_ = FolderOf(config_path);
  configs_ = std::move(config.databases);
  databases_.clear();
  databases_.resize(configs_.size());
  for (size_t i = 0; i < configs_.size(); ++i) {
    if (!configs_[i].on_hard_disk) continue;
    auto db = std::make_unique<CVdbDatabase>();
    db->Open(DatabasePath(folder_, configs_[i].file_name), configs_[i]);
    // Kept even when the open failed: requests to it then find nothing, and the message about
    // the missing file is shown once, here.
    databases_[i] = std::move(db);
  }
  return true;
}

bool CDatabaseList::OpenDiscDatabase(int index) {
  if (index < 0 || index >= Count()) return false;
  if (!CheckDiscId(index)) return false;
  std::string root = FindCdRoot();
  auto db = std::make_unique<CVdbDatabase>();
  if (db->Open(DatabasePath(root, configs_[index].file_name), configs_[index])) {
    databases_[index] = std::move(db);
  }
  // A failed open leaves the entry empty, so the next request with the disc in tries again.
  return true;
}

const DatabaseConfig* CDatabaseList::Config(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &configs_[static_cast<size_t>(index)];
}

CVdbDatabase* CDatabaseList::Entry(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return databases_[static_cast<size_t>(index)].get();
}

CVdbDatabase* CDatabaseList::OpenDatabase(int index) const {
  CVdbDatabase* db = Entry(index);
  return db != nullptr && db->IsOpen() ? db : nullptr;
}
