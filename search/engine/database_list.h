// The engine's configured databases: the template folder, one DatabaseConfig per configured
// database, and the open database objects. Hard-disk databases are opened by LoadConfig; a data
// disc's database is opened when a request first finds its disc in the drive.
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
  // The database at `index` when it is open, else nullptr: what requests go to.
  CVdbDatabase* OpenDatabase(int index) const;

 private:
  std::u16string template_folder_;
  std::string folder_;  // folder of config.ini, ending in "/"
  std::vector<DatabaseConfig> configs_;
  std::vector<std::unique_ptr<CVdbDatabase>> databases_;
  // For each disc database, the Disk.id of the disc it was opened from.
  std::vector<DiscStamp> opened_from_;
};

#endif  // ETOVASK_SEARCH_ENGINE_DATABASE_LIST_H_
