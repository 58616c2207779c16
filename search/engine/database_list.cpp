#include "search/engine/database_list.h"

#include "platform/text.h"
#include "search/engine/engine_log.h"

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
  used_in_.assign(configs_.size(), 0);
  used_.clear();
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

CVdbDatabase* CDatabaseList::OpenDatabase(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  const size_t i = static_cast<size_t>(index);
  if (depth_ > 0 && used_in_[i] != request_) {
    // The request's first use of this database.
    used_in_[i] = request_;
    used_.push_back(i);
    if (checks_ == Checks::kFull && configs_[i].on_hard_disk) {
      BringUpToDate(i);
      const CVdbDatabase* db = databases_[i].get();
      // The request will answer FALSE: the operator learns why (folded by file).
      if (db != nullptr && !db->IsOpen() && EngineLogWanted()) {
        EngineLogNotServed(db->path(), db->WhyNotOpen());
      }
    }
    if (databases_[i] != nullptr) databases_[i]->StartRequest();
  }
  CVdbDatabase* db = databases_[i].get();
  if (db != nullptr && db->IsOpen()) return db;
  // An answer that needs a hard-disk database which is not open is no answer.
  if (depth_ > 0 && checks_ == Checks::kFull && configs_[i].on_hard_disk) request_failed_ = true;
  return nullptr;
}

void CDatabaseList::BringUpToDate(size_t i) {
  CVdbDatabase* db = databases_[i].get();
  if (db == nullptr) return;
  // PathChanged (a stat, for a database that failed) is asked only when nothing cheaper decides.
  const bool retry = (!db->IsOpen() && db->FailedForAPassingReason()) || db->PathChanged();
  if (!retry) return;
  // The old object goes (and with it, once no engine holds it, the old version's memory). A
  // failure here is not reported again: the message was shown when the database first failed,
  // and the next request tries again when there is reason to.
  auto fresh = std::make_unique<CVdbDatabase>();
  fresh->Open(db->path(), configs_[i], /*report_failure=*/false);
  databases_[i] = std::move(fresh);
}

void CDatabaseList::BeginRequest(Checks checks) {
  if (depth_++ > 0) return;
  ++request_;
  checks_ = checks;
  request_failed_ = false;
  used_.clear();
}

bool CDatabaseList::EndRequest() {
  if (depth_ == 0) return true;
  if (--depth_ > 0) return !request_failed_;
  for (size_t i : used_) {
    const CVdbDatabase* db = databases_[i].get();
    if (db == nullptr) continue;
    const bool whole = checks_ == Checks::kFull ? db->RequestWasWhole() : !db->ReadFailed();
    if (whole) continue;
    request_failed_ = true;
    if (checks_ == Checks::kFull && configs_[i].on_hard_disk) {
      EngineLogNotServed(db->path(), db->ReadFailed() ? "a read of it came up short or failed"
                                                       : "it changed while a call read it");
    }
  }
  used_.clear();
  // Not while a version is being let go every few moments: after the updates stop.
  VdbFile::ReturnFreedHeapWhenQuiet();
  return !request_failed_;
}
