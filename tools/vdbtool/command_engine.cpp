// query and dump: run one query string against a dictionary folder exactly as the search engine
// does, and list what its database files hold.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/text.h"
#include "search/engine/column_index.h"
#include "search/engine/database_config.h"
#include "search/engine/search_engine.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"
#include "tools/vdbtool/command.h"

namespace {

// The path is taken by value because it is extended in place. The empty test has to come before
// back(), which is undefined on an empty string. Both "dict" and "dict/" give "dict/config.ini".
std::string ConfigPath(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir + "config.ini";
}

// Exit codes: 0 when an answer was written, 1 when the engine reports failure, 2 for bad usage and
// 3 when the query has no answer, so a script can tell an empty result from an error.
int RunQuery(int argc, char** argv) {
  bool raw = false;
  const char* dir = nullptr;
  const char* query = nullptr;
  for (int i = 1; i < argc; ++i) {
    // The flag may stand anywhere among the arguments; the first two others are the folder and the
    // query. A third clears both pointers and ends the loop, so the check below prints the usage.
    if (std::strcmp(argv[i], "--raw") == 0) raw = true;
    else if (!dir) dir = argv[i];
    else if (!query) query = argv[i];
    else dir = nullptr, query = nullptr, i = argc;
  }
  if (!dir || !query) {
    std::fprintf(stderr, "usage: vdbtool query DIR QUERY [--raw]\n");
    return 2;
  }
  CSearchEngine engine;
  engine.LoadConfig(ConfigPath(dir));
  const std::u16string text = platform::Utf8ToUtf16(query);
  std::unique_ptr<char16_t[]> answer;
  // Counted in UTF-16 units, not bytes. For a document it includes the terminating NUL.
  int32_t length = 0;
  CSearchEngine::Answer kind = CSearchEngine::Answer::kNone;
  if (!engine.ExecuteQuery(text, &answer, &length, &kind)) {
    std::fprintf(stderr, "vdbtool query: out of memory\n");
    return 1;
  }
  // Rejecting a length of zero or less here is what keeps the size_t(length) - 1 below from
  // wrapping around to a huge count.
  if (kind == CSearchEngine::Answer::kNone || length <= 0) return 3;
  // A blob request that is not valid is answered with the empty document: what came back
  // decides, not what was asked.
  const bool blob = kind == CSearchEngine::Answer::kBlob;
  if (raw || blob) {
    // Documents lose their terminating NUL; blobs go out as handed over, padding included.
    const size_t units = blob ? size_t(length) : size_t(length) - 1;
    std::string bytes;
    bytes.reserve(units * 2);
    // Each unit is split by shifts, low byte first, so the output is little-endian whatever the
    // host's byte order: the unit 0x3042 goes out as 42 30.
    for (size_t i = 0; i < units; ++i) {
      bytes.push_back(char(answer[i] & 0xFF));
      bytes.push_back(char(answer[i] >> 8));
    }
    if (raw) {
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    } else {
      std::printf("blob of %zu bytes:", bytes.size());
      for (size_t i = 0; i < bytes.size(); ++i) {
        // The line break comes before bytes 0, 32, 64 and so on, which also ends the heading line.
        // The cast through uint8_t stops a negative char from being sign-extended, which would
        // print f0 as fffffff0.
        std::printf("%s%02x", i % 32 == 0 ? "\n" : " ", unsigned(uint8_t(bytes[i])));
      }
      std::printf("\n");
    }
    return 0;
  }
  // The NUL is left out of the view, so a document of length 1 prints as an empty line.
  const std::string utf8 =
      platform::Utf16ToUtf8(std::u16string_view(answer.get(), size_t(length) - 1));
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::printf("\n");
  return 0;
}

const char* StorageName(int32_t kind) {
  switch (kind) {
    case vdb::kStorageNumber: return "number";
    case vdb::kStorageChar: return "char";
    case vdb::kStorageText: return "text";
    case vdb::kStorageMarkup: return "markup";
    case vdb::kStorageBlob: return "blob";
    default: return "none";
  }
}

const char* IndexName(int32_t kind) {
  switch (kind) {
    case vdb::kIndexSorted: return "sorted";
    case vdb::kIndexCode: return "code table";
    case vdb::kIndexPlain: return "plain";
    case vdb::kIndexFullText: return "full text";
    default: return "-";
  }
}

// A database that cannot be opened is listed as such and the loop goes on, so the exit code is 0
// even when some are missing.
int RunDump(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vdbtool dump DIR\n");
    return 2;
  }
  CSearchEngine engine;
  engine.LoadConfig(ConfigPath(argv[1]));
  CDatabaseList& list = engine.Databases();
  std::printf("template folder: %s\n", platform::Utf16ToUtf8(list.TemplateFolder()).c_str());
  for (int i = 0; i < list.Count(); ++i) {
    const DatabaseConfig& config = *list.Config(i);
    std::printf("database %d: %s", i, platform::Utf16ToUtf8(config.file_name).c_str());
    if (config.on_hard_disk) {
      std::printf(" (hard disk)");
    } else {
      std::printf(" (data disc %d)", config.disc_number);
      // A disc database without an entry yet is opened here, before OpenDatabase is asked for it.
      // The result is not looked at, because the null check on db below covers a failure.
      if (list.Entry(i) == nullptr) list.OpenDiscDatabase(i);
    }
    if (!config.transform_name.empty()) {
      std::printf(" transform %s", platform::Utf16ToUtf8(config.transform_name).c_str());
    }
    const CVdbDatabase* db = list.OpenDatabase(i);
    if (db == nullptr) {
      std::printf(": not open\n");
      continue;
    }
    std::printf(": %d tables\n", db->TableCount());
    for (int t = 0; t < db->TableCount(); ++t) {
      const CVdbTable* table = db->Table(t);
      // The list item figure is one less than ItemCount(), held at zero for an empty table: a
      // count of 5 prints 4, and both 1 and 0 print 0.
      std::printf("  table %d %s: %d rows, %d columns, %d list items%s\n", t,
                  platform::Utf16ToUtf8(table->name()).c_str(), table->RowCount(),
                  table->ColumnCount(), table->ItemCount() > 0 ? table->ItemCount() - 1 : 0,
                  table->IsVariantTable() ? " (variant table)" : "");
      for (int c = 0; c < table->ColumnCount(); ++c) {
        const VdbColumn& col = table->Column(c);
        const CColumnIndex* index = table->Index(c);
        // The index kind comes from the column's description, not from the index object, so it is
        // shown even when the index failed to open. A column with no index object gets no
        // "unreadable" mark.
        std::printf("    column %d %s: %s, index %s%s\n", c,
                    platform::Utf16ToUtf8(col.name).c_str(), StorageName(col.storage_kind),
                    IndexName(col.index_kind),
                    index != nullptr && !index->is_open() ? " (unreadable)" : "");
      }
    }
  }
  return 0;
}

}  // namespace

// The usage text is repeated in RunQuery's own error message; change the two together.
VDBTOOL_COMMAND(query, "query", "query DIR QUERY [--raw]", RunQuery);
VDBTOOL_COMMAND(dump, "dump", "dump DIR", RunDump);
