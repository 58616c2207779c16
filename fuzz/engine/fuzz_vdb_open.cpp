// Database files from outside: opening one and running the usual requests against it must never
// crash or read outside the file. The first input byte chooses the form: 0 takes the rest as a
// whole file; any other value patches 32-bit words of a valid writer-built file (with full-text,
// code-table and sorted indexes), which reaches far deeper than random bytes would.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "search/engine/query_request.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"
#include "search/engine/writer/vdb_writer.h"

namespace {

std::vector<uint8_t> BaseFile() {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"t");
  t.AddColumn(u"n", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"c", vdb::kStorageChar, vdb::kIndexCode);
  t.AddColumn(u"s", vdb::kStorageText, vdb::kIndexFullText);
  t.AddColumn(u"b", vdb::kStorageBlob);
  t.AddColumn(u"k", vdb::kStorageText, vdb::kIndexSorted);
  t.AddColumn(u"p", vdb::kStorageText, vdb::kIndexFullText);
  const char16_t* texts[] = {u"12345", u"153", u"a?b", u"", u"xyx", u"1212"};
  for (int i = 0; i < 6; ++i) {
    const int32_t r = t.AddRow();
    t.SetNumber(r, 0, 3 - i);
    t.SetChar(r, 1, char16_t(u'a' + i));
    t.SetText(r, 2, texts[i]);
    t.SetBlob(r, 3, std::vector<uint8_t>(size_t(i), uint8_t(i)));
    t.SetText(r, 4, texts[5 - i]);
    t.SetTextParts(r, 5, {texts[i], u"|", texts[(i + 1) % 6]});
  }
  t.AddItem({1, 2});
  t.AddItem({3});
  auto& v = b.AddTable(u"variant");
  v.AddColumn(u"c", vdb::kStorageChar, vdb::kIndexCode);
  v.AddColumn(u"v", vdb::kStorageText);
  const int32_t r = v.AddRow();
  v.SetChar(r, 0, u'1');
  v.SetText(r, 1, u"(F)\u4E00");
  return b.Build();
}

std::string TempFile() {
  char dir[] = "/tmp/fuzz-vdb-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  return std::string(dir) + "/f.vdb";
}

void Exercise(const CVdbDatabase& db) {
  for (int32_t table = 0; table < 2 && table < db.TableCount(); ++table) {
    for (int32_t column = 0; column < 7; ++column) {
      for (const char16_t* condition : {u"1", u"#12*#", u"1?3|x*x-2"}) {
        QueryRequest q;
        q.table = table;
        q.column = column;
        q.condition = condition;
        q.relation = column == 2 ? 1 : 0;
        q.FieldMask = 0xFFFFFFFFu;
        CRecordNumberSet set;
        db.Search(q, &set);
        db.RangeSearch(q, &set);
        db.KeepTextLength8(q, &set);
        for (int32_t i = 0; i < set.GetCount() && i < 16; ++i) {
          std::u16string text;
          db.WriteRowFields(q, set.GetAt(i), &text);
        }
      }
      QueryRequest q;
      q.table = table;
      q.column = column;
      for (int32_t row = -1; row < 8; ++row) {
        q.start = row;
        std::vector<uint8_t> blob;
        db.ReadBlob(q, &blob);
      }
    }
    QueryRequest items;
    items.table = table;
    items.column = -1;
    for (int32_t i = 0; i < 3; ++i) {
      items.start = i;
      std::vector<uint8_t> blob;
      db.ReadBlob(items, &blob);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> base = BaseFile();
  static const std::string raw_path = TempFile();
  static const std::string patched_path = [] {
    std::string p = TempFile();
    if (!vdbwriter::WriteBytes(p, base)) std::abort();
    return p;
  }();
  static const bool quiet = [] {
    platform::SetMessageSink([](const platform::MessageRequest&) { return platform::IDOK; });
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  std::string path = patched_path;
  // Patches are written into the base file in place and undone afterwards, so that an input
  // costs a few small writes instead of a whole file.
  std::vector<uint32_t> patched;
  int fd = -1;
  if (data[0] == 0) {
    path = raw_path;
    if (!vdbwriter::WriteBytes(path, std::vector<uint8_t>(data + 1, data + size))) return 0;
  } else {
    fd = ::open(patched_path.c_str(), O_WRONLY);
    if (fd < 0) return 0;
    for (size_t i = 1; i + 8 <= size; i += 8) {
      uint32_t at = 0;
      for (int k = 0; k < 4; ++k) at |= uint32_t(data[i + k]) << (8 * k);
      // Offsets below 64 KiB cover the header, the descriptors, rows and index headers.
      at = (data[0] & 1) ? at % uint32_t(base.size() - 3)
                         : at % 0x10000u % uint32_t(base.size() - 3);
      if (::pwrite(fd, data + i + 4, 4, off_t(at)) == 4) patched.push_back(at);
    }
  }
  {
    CVdbDatabase db;
    DatabaseConfig config;
    config.file_name = u"f.vdb";
    config.on_hard_disk = 1;
    config.transform_name = u"variant";
    db.Open(path, config);
    Exercise(db);
  }
  for (uint32_t at : patched) {
    if (::pwrite(fd, base.data() + at, 4, off_t(at)) != 4) std::abort();
  }
  if (fd >= 0) ::close(fd);
  return 0;
}
