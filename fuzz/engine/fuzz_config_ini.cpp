// config.ini from the install folder: whatever it holds, the configuration stays within its
// bounds and names no file outside its folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "search/engine/database_config.h"
#include "search/engine/writer/vdb_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char dir[] = "/tmp/fuzz-ini-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir) + "/config.ini";
  }();
  if (!vdbwriter::WriteBytes(path, std::vector<uint8_t>(data, data + size))) return 0;
  const EngineConfig config = ReadEngineConfig(path);
  if (config.databases.size() > size_t(kMaxDatabases)) __builtin_trap();
  for (const DatabaseConfig& db : config.databases) {
    if (db.file_name.size() >= kFileNameRoom) __builtin_trap();
    if (db.transform_name.size() >= kTransformNameRoom) __builtin_trap();
    if (db.file_name.find(u'/') != std::u16string::npos) __builtin_trap();
    // FILENAME itself holds no "..": ".vdb" appended to "." is a name, not a way out.
    if (!db.file_name.empty() &&
        db.file_name.substr(0, db.file_name.size() - 4).find(u"..") != std::u16string::npos) {
      __builtin_trap();
    }
    if (db.on_hard_disk != 0 && db.on_hard_disk != 1) __builtin_trap();
  }
  return 0;
}
