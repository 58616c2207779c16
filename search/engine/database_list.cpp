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
  opened_from_.assign(configs_.size(), DiscStamp());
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
  DiscLocation disc;
  if (!FindDisc(index, &disc)) return false;
  const size_t i = static_cast<size_t>(index);
  // A database that failed to open from this very disc would fail again, and say so again at
  // every request: it stays as it is until another disc comes in.
  if (databases_[i] != nullptr && (databases_[i]->IsOpen() || opened_from_[i] == disc.stamp)) {
    return true;
  }
  auto db = std::make_unique<CVdbDatabase>();
  db->Open(DatabasePath(disc.root, configs_[i].file_name), configs_[i]);
  databases_[i] = std::move(db);
  opened_from_[i] = disc.stamp;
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
