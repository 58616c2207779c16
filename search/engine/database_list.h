// The engine's configured databases: the template folder, one DatabaseConfig per configured
// database, and the open database objects. Hard-disk databases are opened by LoadConfig; a data
// disc's database is opened when a request first finds its disc in the drive.
//
// Requests. Each call of a road runs as one request (Request below). Before a request first
// uses a hard-disk database, the database is brought up to date: a file changed or replaced
// since it was opened (its path is looked at, at most once a millisecond for all the engines of
// the process) is opened afresh, and its old version's memory goes when no engine holds it any
// more; a database whose open failed is tried again when it failed for a passing reason
// (descriptors, memory, an interrupted call) or its path names something else now. The request
// may answer only when no hard-disk database it needed was unopened, none of its reads failed,
// and what it read from a file past the shared memory (which holds only bytes checked to be
// their version's) is still that version's: one fstat at its end, when it read any. A request
// that fails for a hard-disk file says why through the engine's log (engine_log.h), once per
// database it failed on.
// Outside a request (tools, tests and benchmarks calling the engine directly) the databases
// are used as they are.
#ifndef ETOVASK_SEARCH_ENGINE_DATABASE_LIST_H_
#define ETOVASK_SEARCH_ENGINE_DATABASE_LIST_H_

#include <memory>
#include <string>
#include <vector>

#include "search/engine/database_config.h"
#include "search/engine/vdb_database.h"

class CDatabaseList {
 public:
  CDatabaseList();
  ~CDatabaseList();
  CDatabaseList(const CDatabaseList&) = delete;
  CDatabaseList& operator=(const CDatabaseList&) = delete;

  // Reads config.ini at `config_path` and opens the hard-disk databases. Always true: a missing
  // file or a database that fails to open leaves that database unopened.
  bool LoadConfig(const std::string& config_path);
  // Opens the data-disc database `index`. False when the wanted disc is not in the drive. A
  // database whose open failed stays in the list, so that its failure is reported once; it is
  // tried again only when another disc (another Disk.id) is put in.
  bool OpenDiscDatabase(int index);

  const std::u16string& TemplateFolder() const { return template_folder_; }
  int Count() const { return static_cast<int>(configs_.size()); }
  // nullptr when `index` is out of range.
  const DatabaseConfig* Config(int index) const;
  // The database object at `index` (open or not), or nullptr when there is none.
  CVdbDatabase* Entry(int index) const;
  // The database at `index` when it is open, else nullptr: what requests go to. Inside a
  // request, the first call for a database brings it up to date, and a hard-disk database
  // that is not open makes the request fail.
  CVdbDatabase* OpenDatabase(int index);

  // Requests nest; only the outermost one brings databases up to date and checks the files.
  // A light request (ExecuteQuery on its own) makes no system calls: it fails only when a read
  // failed.
  enum class Checks { kFull, kReadsOnly };
  void BeginRequest(Checks checks = Checks::kFull);
  // True when the request may answer. Ends the innermost request.
  bool EndRequest();

  // A request for the lifetime of the object, ended by End() or else by the destructor.
  class Request {
   public:
    explicit Request(CDatabaseList* list, Checks checks = Checks::kFull) : list_(list) {
      list_->BeginRequest(checks);
    }
    ~Request() {
      if (list_ != nullptr) list_->EndRequest();
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    // True when the request may answer.
    bool End() {
      CDatabaseList* list = list_;
      list_ = nullptr;
      return list->EndRequest();
    }

   private:
    CDatabaseList* list_;
  };

 private:
  // Opens afresh the hard-disk database `i` when its file changed, or when its failed open is
  // worth trying again.
  void BringUpToDate(size_t i);

  std::u16string template_folder_;
  std::string folder_;  // folder of config.ini, ending in "/"
  std::vector<DatabaseConfig> configs_;
  std::vector<std::unique_ptr<CVdbDatabase>> databases_;
  // For each disc database, the Disk.id of the disc it was opened from.
  std::vector<DiscStamp> opened_from_;

  // The current request: its number (counting from 1), how deep requests nest, which
  // databases it has used (and, per database, the number of the request that used it last).
  int depth_ = 0;
  uint64_t request_ = 0;
  Checks checks_ = Checks::kFull;
  bool request_failed_ = false;
  std::vector<uint64_t> used_in_;
  std::vector<size_t> used_;
};

#endif  // ETOVASK_SEARCH_ENGINE_DATABASE_LIST_H_
