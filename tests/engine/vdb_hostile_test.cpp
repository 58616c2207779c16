// Damaged and hostile database files: every count, offset and size in a .vdb file comes from
// outside, so each is bent here and the answer must be a clean failure, never a crash or a read
// outside the file (the suite runs under AddressSanitizer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "search/engine/column_index.h"
#include "search/engine/full_text_index.h"
#include "search/engine/query_request.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"
#include "store_fixture.h"

namespace {

using storetest::MessageRecorder;
using storetest::OpenBytes;
using storetest::TempDir;
using vdbwriter::GetU32;
using vdbwriter::PutU32;

// Columns: 0 number (sorted), 1 char (code table), 2 text (full text), 3 blob, 4 text (sorted).
std::vector<uint8_t> GoodFile() {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"t");
  t.AddColumn(u"n", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"c", vdb::kStorageChar, vdb::kIndexCode);
  t.AddColumn(u"s", vdb::kStorageText, vdb::kIndexFullText);
  t.AddColumn(u"b", vdb::kStorageBlob);
  t.AddColumn(u"k", vdb::kStorageText, vdb::kIndexSorted);
  for (int i = 0; i < 5; ++i) {
    const int32_t r = t.AddRow();
    t.SetNumber(r, 0, 10 - i);
    t.SetChar(r, 1, char16_t(u'a' + i));
    t.SetText(r, 2, std::u16string(size_t(i) + 1, char16_t(u'x' + i % 2)));
    t.SetBlob(r, 3, std::vector<uint8_t>(size_t(i) + 1, uint8_t(i)));
    t.SetText(r, 4, std::u16string(1, char16_t(u'k' + i)));
  }
  t.AddItem({1, 2, 3});
  t.AddItem({4});
  return b.Build();
}

size_t Table0(const std::vector<uint8_t>& f) { return vdbwriter::TableOffset(f, 0); }
size_t Descriptor(const std::vector<uint8_t>& f, int column) {
  return Table0(f) + 28 + 284 * size_t(column);
}
size_t IndexData(const std::vector<uint8_t>& f, int column) {
  return Table0(f) + GetU32(f, Descriptor(f, column) + vdb::kColumnIndexOffset);
}

// Runs every kind of request against a database, whatever state it is in.
void Exercise(const CVdbDatabase& db) {
  for (int32_t table = -1; table <= 1; ++table) {
    for (int32_t column = -1; column <= 5; ++column) {
      for (const char16_t* condition : {u"5", u"a", u"x*", u"#xx#", u"k", u"y?"}) {
        QueryRequest q;
        q.table = table;
        q.column = column;
        q.condition = condition;
        q.FieldMask = 0xFFFFFFFFu;
        CRecordNumberSet set;
        db.IsValidRequest(q);
        db.Search(q, &set);
        db.RangeSearch(q, &set);
        db.KeepTextLength8(q, &set);
        for (int32_t row : {-1, 0, 4, 5, 1 << 20}) {
          std::u16string text;
          q.start = row;
          db.WriteRowFields(q, row, &text);
          std::vector<uint8_t> blob;
          db.ReadBlob(q, &blob);
        }
      }
    }
  }
}

TEST(HostileVdb, TheUntouchedFileWorks) {
  TempDir dir;
  auto db = OpenBytes(dir, GoodFile());
  ASSERT_TRUE(db->IsOpen());
  QueryRequest q;
  q.column = 2;
  q.condition = u"#yy#";
  CRecordNumberSet set;
  EXPECT_TRUE(db->Search(q, &set));
  EXPECT_EQ(storetest::ToVector(set), std::vector<int32_t>{1});
  Exercise(*db);
}

struct Damage {
  const char* what;
  std::function<void(std::vector<uint8_t>*)> apply;
  bool opens;  // whether the file may still open (its damage is found later, per read)
};

TEST(HostileVdb, DamagedHeaderAndTablesAreRefusedOrFailPerRead) {
  const std::vector<Damage> cases = {
      {"511 bytes", [](auto* f) { f->resize(511); }, false},
      {"other tag", [](auto* f) { (*f)[0] = 'X'; }, false},
      {"negative table count", [](auto* f) { PutU32(f, 256, 0xFFFFFFFFu); }, false},
      {"huge table count", [](auto* f) { PutU32(f, 256, 0x7FFFFFFFu); }, false},
      {"table count past the file", [](auto* f) { PutU32(f, 256, 2000); }, false},
      {"table offset past the file",
       [](auto* f) { PutU32(f, 260 + 244, uint32_t(f->size())); }, false},
      {"negative table offset", [](auto* f) { PutU32(f, 260 + 244, 0xFFFFFFF0u); }, false},
      {"table name without NUL",
       [](auto* f) { std::fill(f->begin() + 260, f->begin() + 260 + 244, uint8_t('A')); }, true},
      {"row count past the row area", [](auto* f) { PutU32(f, Table0(*f) + 4, 1000); }, false},
      {"negative row count", [](auto* f) { PutU32(f, Table0(*f) + 4, 0x80000000u); }, false},
      {"row area offset disagrees", [](auto* f) { PutU32(f, Table0(*f), 12); }, false},
      {"huge column count", [](auto* f) { PutU32(f, Table0(*f) + 24, 0x7FFFFFFFu); }, false},
      // The heap size is never read: values are bounded by the file instead.
      {"heap size past the file", [](auto* f) { PutU32(f, Table0(*f) + 12, 0x7FFFFFF0u); }, true},
      {"heap before the rows", [](auto* f) { PutU32(f, Table0(*f) + 8, 4); }, false},
      {"item list past the file", [](auto* f) { PutU32(f, Table0(*f) + 16, 0x7FFFFFF0u); }, false},
      {"huge item count", [](auto* f) { PutU32(f, Table0(*f) + 20, 0x7FFFFFFFu); }, false},
      {"truncated in the middle", [](auto* f) { f->resize(f->size() / 2); }, true},
      {"truncated by one byte", [](auto* f) { f->pop_back(); }, true},
      {"column name without NUL",
       [](auto* f) {
         std::fill(f->begin() + long(Descriptor(*f, 0)), f->begin() + long(Descriptor(*f, 0)) + 256,
                   uint8_t('n'));
       },
       true},
      {"unknown storage kind", [](auto* f) { PutU32(f, Descriptor(*f, 3) + 256, 77); }, true},
      {"heap start of a column negative",
       [](auto* f) { PutU32(f, Descriptor(*f, 3) + vdb::kColumnHeapStart, 0xFFFFFF00u); }, true},
      {"heap start of a column past the heap",
       [](auto* f) { PutU32(f, Descriptor(*f, 4) + vdb::kColumnHeapStart, 0x7FFFFF00u); }, true},
      {"index offset negative",
       [](auto* f) { PutU32(f, Descriptor(*f, 0) + vdb::kColumnIndexOffset, 0xFFFFFFF0u); }, true},
      {"index size past the file",
       [](auto* f) { PutU32(f, Descriptor(*f, 1) + vdb::kColumnIndexSize, 0x7FFFFFF0u); }, true},
      {"code table shorter than 131072 bytes",
       [](auto* f) { PutU32(f, Descriptor(*f, 1) + vdb::kColumnIndexSize, 200); }, true},
      {"sorted index shorter than its rows",
       [](auto* f) { PutU32(f, Descriptor(*f, 0) + vdb::kColumnIndexSize, 3); }, true},
      {"sorted index names records past the table",
       [](auto* f) { PutU32(f, IndexData(*f, 4), 0xFFFFFFFFu); }, true},
      {"full text: huge record count",
       [](auto* f) { PutU32(f, IndexData(*f, 2), 0x7FFFFFFFu); }, true},
      {"full text: directory offset too small",
       [](auto* f) { PutU32(f, IndexData(*f, 2) + 4, 8); }, true},
      {"full text: directory past the file",
       [](auto* f) { PutU32(f, IndexData(*f, 2) + 4, 0x7FFFFF00u); }, true},
      {"full text: record starts decreasing",
       [](auto* f) { PutU32(f, IndexData(*f, 2) + 12 + 4, 0xFFFFu); }, true},
      {"full text: sub-record flag without a table",
       [](auto* f) { PutU32(f, IndexData(*f, 2) + 8, 1); }, true},
      {"full text: directory decreasing",
       [](auto* f) {
         const size_t s = IndexData(*f, 2);
         PutU32(f, s + GetU32(*f, s + 4) + 4 * size_t(u'x'), 0x7FFFFFFFu);
       },
       true},
      {"full text: more postings than the file holds",
       [](auto* f) {
         const size_t s = IndexData(*f, 2);
         PutU32(f, s + GetU32(*f, s + 4) + 4 * 65536, 0x7FFFFFFFu);
       },
       true},
      {"heap positions decreasing",
       [](auto* f) {
         const size_t t = Table0(*f);
         const size_t rows = t + GetU32(*f, t);
         // row 1's text (column 2) starts after where row 2's starts
         PutU32(f, rows + 1 * 18 + 6, 0x00FFFFFFu);
       },
       true},
      {"item offsets decreasing",
       [](auto* f) {
         const size_t t = Table0(*f);
         PutU32(f, t + GetU32(*f, t + 16) + 4, 0xFFFFFFF0u);
       },
       true},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> file = GoodFile();
    d.apply(&file);
    TempDir dir;
    MessageRecorder messages;
    auto db = OpenBytes(dir, file);
    if (!d.opens) {
      EXPECT_FALSE(db->IsOpen());
      EXPECT_EQ(db->TableCount(), 0);
    }
    EXPECT_TRUE(messages.texts().empty());  // only a file that cannot be opened says so
    Exercise(*db);
  }
}

TEST(HostileVdb, DamagedHeapValuesReadAsFailures) {
  std::vector<uint8_t> file = GoodFile();
  const size_t t = Table0(file);
  const size_t rows = t + GetU32(file, t);
  const uint32_t width = 4 + 2 + 4 + 4 + 4;
  // Row 1 of the blob column (offset 10 in a row): its end before its start.
  PutU32(&file, rows + 2 * width + 10, 0);
  TempDir dir;
  auto db = OpenBytes(dir, file);
  ASSERT_TRUE(db->IsOpen());
  QueryRequest q;
  q.column = 3;
  q.start = 1;
  std::vector<uint8_t> blob;
  EXPECT_FALSE(db->ReadBlob(q, &blob));
  EXPECT_TRUE(blob.empty());
  q.start = 0;
  EXPECT_TRUE(db->ReadBlob(q, &blob));
}

TEST(HostileVdb, FindRecordOutsideTheIndexedPositions) {
  TempDir dir;
  auto db = OpenBytes(dir, GoodFile());
  const auto* index = static_cast<const CTextIndex*>(db->Table(0)->Index(2));
  ASSERT_TRUE(index->is_open());
  // Records of lengths 1..5 with one separator each: starts 0, 2, 5, 9, 14, end 20.
  struct Case {
    uint32_t x;
    int32_t record;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{19, 4}, Case{20, -1},
                        Case{0xFFFFFFFFu, -1}}) {
    EXPECT_EQ(index->FindRecord(c.x), c.record) << c.x;
  }
}

TEST(HostileVdb, TruncatedReadsFailInsteadOfZeroFilling) {
  std::vector<uint8_t> file = GoodFile();
  TempDir dir;
  auto db = OpenBytes(dir, file);
  ASSERT_TRUE(db->IsOpen());
  uint8_t buf[16];
  EXPECT_TRUE(db->ReadAt(file.size() - 16, buf, 16));
  EXPECT_FALSE(db->ReadAt(file.size() - 15, buf, 16));
  EXPECT_FALSE(db->ReadAt(UINT64_MAX - 4, buf, 16));
}

TEST(HostileVdb, RandomByteDamageNeverCrashes) {
  const std::vector<uint8_t> good = GoodFile();
  std::mt19937 rng(7);
  TempDir dir;
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> file = good;
    const int flips = 1 + int(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Bias toward the header and table structure, where the counts and offsets live.
      const size_t limit = (rng() % 2) ? std::min<size_t>(file.size(), 2200) : file.size();
      file[rng() % limit] = uint8_t(rng());
    }
    MessageRecorder quiet;
    auto db = OpenBytes(dir, file, "r.vdb");
    Exercise(*db);
  }
}

// A file with many rows of text, large enough that its values span many blocks of the file.
std::vector<uint8_t> ManyTextsFile(char16_t letter) {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"t");
  t.AddColumn(u"n", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"s", vdb::kStorageText, vdb::kIndexFullText);
  t.AddColumn(u"b", vdb::kStorageBlob);
  for (int i = 0; i < 4000; ++i) {
    const int32_t r = t.AddRow();
    t.SetNumber(r, 0, i);
    t.SetText(r, 1, std::u16string(size_t(20 + i % 30), letter));
    t.SetBlob(r, 2, std::vector<uint8_t>(size_t(100 + i % 50), uint8_t(letter)));
  }
  return b.Build();
}

// Reads every row's text and blob, and runs a lookup of each kind.
void ReadEverything(const CVdbDatabase& db) {
  const CVdbTable* t = db.Table(0);
  if (t == nullptr) return;
  std::u16string text;
  std::vector<uint8_t> blob;
  for (int32_t r = 0; r < t->RowCount(); r += 7) {
    t->ReadFieldText(r, 1, &text);
    QueryRequest q;
    q.column = 2;
    q.start = r;
    db.ReadBlob(q, &blob);
  }
  Exercise(db);
}

TEST(ChangedFile, TruncatedOrRewrittenInPlaceUnderAnOpenDatabase) {
  // The file is cut short, then written over in place (as `cp` over it would), while the
  // database is open: reads fail or give other bytes, and the program lives on.
  EXPECT_EXIT(
      {
        TempDir dir;
        MessageRecorder quiet;
        auto db = OpenBytes(dir, ManyTextsFile(u'a'), "live.vdb");
        if (!db->IsOpen()) std::exit(2);
        QueryRequest q;
        q.column = 1;
        q.condition = u"#aa";
        CRecordNumberSet set;
        db->Search(q, &set);  // some of the file is read and kept before it changes
        if (::truncate(dir.File("live.vdb").c_str(), 0) != 0) std::exit(3);
        ReadEverything(*db);
        const std::vector<uint8_t> other = ManyTextsFile(u'b');
        std::vector<uint8_t> half(other.begin(), other.begin() + long(other.size() / 2));
        FILE* f = std::fopen(dir.File("live.vdb").c_str(), "r+b");
        if (f == nullptr || std::fwrite(half.data(), 1, half.size(), f) != half.size()) std::exit(4);
        std::fclose(f);
        ReadEverything(*db);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ChangedFile, ARowsFieldThatCanNoLongerBeReadLeavesNoPartOfItself) {
  TempDir dir;
  auto db = OpenBytes(dir, ManyTextsFile(u'a'), "live.vdb");
  ASSERT_TRUE(db->IsOpen());
  std::u16string text;
  ASSERT_TRUE(db->Table(0)->ReadFieldText(0, 1, &text));  // the rows are read and kept
  ASSERT_EQ(::truncate(dir.File("live.vdb").c_str(), 0), 0);
  QueryRequest q;
  q.FieldMask = 0x3;
  // The last row's text lies in a part of the file never read before it was cut.
  EXPECT_TRUE(db->WriteRowFields(q, 3999, &text));
  EXPECT_EQ(text, u"<field no=\"1\">3999</field>");
  EXPECT_FALSE(db->Table(0)->WriteField(3999, 1, &text));
  EXPECT_EQ(text, u"");
}

TEST(ChangedFile, TheWriterReplacesAFileWithoutDisturbingItsReaders) {
  TempDir dir;
  auto db = OpenBytes(dir, ManyTextsFile(u'a'), "live.vdb");
  ASSERT_TRUE(db->IsOpen());
  std::u16string text;
  ASSERT_TRUE(db->Table(0)->ReadFieldText(1, 1, &text));
  EXPECT_EQ(text, std::u16string(21, u'a'));

  // A new file is written beside the old one and renamed into place: the open database goes
  // on reading the file it opened, and a new open reads the new one.
  ASSERT_TRUE(vdbwriter::WriteBytes(dir.File("live.vdb"), ManyTextsFile(u'b')));
  for (int32_t r : {2, 3999}) {
    ASSERT_TRUE(db->Table(0)->ReadFieldText(r, 1, &text)) << r;
    EXPECT_EQ(text, std::u16string(size_t(20 + r % 30), u'a')) << r;
  }
  DatabaseConfig config;
  config.file_name = u"live.vdb";
  config.on_hard_disk = 1;
  CVdbDatabase fresh;
  ASSERT_TRUE(fresh.Open(dir.File("live.vdb"), config));
  ASSERT_TRUE(fresh.Table(0)->ReadFieldText(2, 1, &text));
  EXPECT_EQ(text, std::u16string(22, u'b'));
}

}  // namespace
