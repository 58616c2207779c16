// Query strings from outside, run against a small database of every storage and index kind, so
// that hostile numbers (start, number, columns, FieldMask, join and two-level fields) reach every
// request type and every document writer.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "search/engine/query_request.h"
#include "search/engine/search_engine.h"
#include "search/engine/vdb_format.h"
#include "search/engine/writer/vdb_writer.h"

namespace {

using namespace vdb;

// The fixture folder goes when the fuzzer exits.
struct TempDir {
  std::string path;
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

CSearchEngine* MakeEngine() {
  char pattern[] = "/tmp/fuzz-query-XXXXXX";
  // mkdtemp writes the final name into the array, so temp must be built from it afterwards.
  if (mkdtemp(pattern) == nullptr) abort();
  static TempDir temp{pattern};
  const std::string& dir = temp.path;
  vdbwriter::DatabaseBuilder db;
  vdbwriter::TableBuilder& t = db.AddTable(u"records");
  t.AddColumn(u"c", kStorageChar, kIndexCode);
  t.AddColumn(u"n", kStorageNumber, kIndexSorted);
  t.AddColumn(u"t", kStorageText, kIndexSorted);
  t.AddColumn(u"f", kStorageText, kIndexFullText);
  t.AddColumn(u"m", kStorageMarkup, kIndexPlain);
  t.AddColumn(u"b", kStorageBlob);
  // Values repeat on purpose of the modulus: each letter falls on four rows and each number on
  // three, so one key can match several rows.
  for (int32_t r = 0; r < 12; ++r) {
    t.AddRow();
    t.SetChar(r, 0, static_cast<char16_t>(u'a' + r % 3));
    t.SetNumber(r, 1, r % 4);
    t.SetText(r, 2, r % 2 ? u"x1" : u"a 1");
    t.SetText(r, 3, r % 3 ? u"1234" : u"2x1");
    t.SetText(r, 4, u"<m/>");
    // Even rows get no blob; an odd row r gets r bytes, so row 3 holds three.
    if (r % 2) t.SetBlob(r, 5, std::vector<uint8_t>(static_cast<size_t>(r), 1));
  }
  t.AddItem({1, 2, 3});
  vdbwriter::TableBuilder& u = db.AddTable(u"second");
  u.AddColumn(u"k", kStorageText, kIndexSorted);
  u.AddColumn(u"v", kStorageNumber, kIndexSorted);
  for (int32_t r = 0; r < 15; ++r) {
    u.AddRow();
    // Rows 0 to 11 share b1 and rows 12 to 14 share a0, so key order differs from row order.
    u.SetText(r, 0, r < 12 ? u"b1" : u"a0");
    u.SetNumber(r, 1, r);
  }
  if (!db.WriteFile(dir + "/d.vdb")) abort();
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // LoadConfig reads it. FILENAME=d refers to the d.vdb written above.
  std::ofstream(dir + "/config.ini") << "[SYSTEM]\nDATABASE=2\n[DATABASE1]\nFILENAME=d\nPOSITION=HD\n";
  auto* engine = new CSearchEngine;
  engine->LoadConfig(dir + "/config.ini");
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused by later ones, which saves rebuilding the database each
  // time.
  static CSearchEngine* engine = MakeEngine();
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);

  QueryRequest request;
  // The three parsers also run directly on the raw text; their results are ignored, and c and n
  // are never read here.
  ParseQueryString(text, &request);
  JoinCondition join;
  ParseJoinCondition(text, &join);
  char16_t c;
  int32_t n;
  ScanPrimaryRow(text, &c, &n);

  std::unique_ptr<char16_t[]> answer;
  int32_t length = 0;
  // Even malformed text must make ExecuteQuery return true.
  if (!engine->ExecuteQuery(text, &answer, &length)) __builtin_trap();
  // A null answer must come with length 0 and a non-null one with a nonzero length; null with
  // length 5 traps.
  if ((answer == nullptr) != (length == 0)) __builtin_trap();
  return 0;
}
