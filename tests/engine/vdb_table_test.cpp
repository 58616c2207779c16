// Tables and field storage: every storage kind read, written and searched, item lists, variant
// text, and a hand-assembled file that keeps the writer and the reader honest with each other.
#include <gtest/gtest.h>

#include "search/engine/query_request.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_format.h"
#include "search/engine/vdb_table.h"
#include "store_fixture.h"

namespace {

using storetest::OpenBytes;
using storetest::TempDir;
using storetest::ToVector;

// Row 0 holds a value in every column, row 1 the empty value of each kind.
std::vector<uint8_t> AllKindsFile() {
  vdbwriter::DatabaseBuilder db;
  auto& t = db.AddTable(u"Kinds");
  t.AddColumn(u"number", vdb::kStorageNumber);
  t.AddColumn(u"char", vdb::kStorageChar);
  t.AddColumn(u"text", vdb::kStorageText);
  t.AddColumn(u"markup", vdb::kStorageMarkup);
  t.AddColumn(u"blob", vdb::kStorageBlob);
  t.AddColumn(u"odd", 9);
  int32_t r = t.AddRow();
  t.SetNumber(r, 0, -5);
  t.SetChar(r, 1, u'\u4E00');
  t.SetText(r, 2, u"abc");
  t.SetText(r, 3, u"<b>x</b>");
  t.SetBlob(r, 4, {1, 2, 3, 4, 5});
  t.AddRow();
  return db.Build();
}

TEST(VdbTable, EveryStorageKindReadsWritesAndFailsAsItShould) {
  TempDir dir;
  auto db = OpenBytes(dir, AllKindsFile());
  ASSERT_TRUE(db->IsOpen());
  const CVdbTable* t = db->Table(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->RowCount(), 2);
  struct Case {
    int32_t row, column;
    bool write_ok;
    std::u16string written;
    bool text_ok;
    std::u16string text;
  };
  const Case cases[] = {
      {0, 0, true, u"<field no=\"1\">-5</field>", true, u"-5"},
      {0, 1, true, u"<field no=\"2\">\u4E00</field>", true, u"\u4E00"},
      {0, 2, true, u"<field no=\"3\">abc</field>", true, u"abc"},
      {0, 3, true, u"<b>x</b>", true, u"<b>x</b>"},
      {0, 4, false, u"", false, u""},
      {0, 5, true, u"", true, u""},
      {1, 0, true, u"<field no=\"1\">0</field>", true, u"0"},
      {1, 2, false, u"", false, u""},  // an empty text writes no field at all
      {1, 3, false, u"", false, u""},
      {1, 4, false, u"", false, u""},
      {2, 0, false, u"", false, u""},   // past the last row
      {0, 6, false, u"", false, u""},   // past the last column
      {-1, 0, false, u"", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    std::u16string s = u"junk";
    EXPECT_EQ(t->WriteField(c.row, c.column, &s), c.write_ok);
    EXPECT_EQ(s, c.written);
    s = u"junk";
    EXPECT_EQ(t->ReadFieldText(c.row, c.column, &s), c.text_ok);
    EXPECT_EQ(s, c.text);
  }

  VdbVariant v;
  ASSERT_TRUE(t->ReadField(0, 1, &v));
  EXPECT_EQ(v.type, VdbVariant::kI4);
  EXPECT_EQ(v.number, 0x4E00);
  ASSERT_TRUE(t->ReadField(1, 2, &v));  // an empty text reads as one blank
  EXPECT_EQ(v.type, VdbVariant::kString);
  EXPECT_EQ(v.text, u" ");
  EXPECT_FALSE(t->ReadField(1, 3, &v));
  EXPECT_EQ(v.type, VdbVariant::kString);
  EXPECT_EQ(v.text, u"");
  ASSERT_TRUE(t->ReadField(0, 4, &v));  // blobs come back as an owned copy
  EXPECT_EQ(v.type, VdbVariant::kBytes);
  EXPECT_EQ(v.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(t->ReadField(0, 5, &v));
  EXPECT_EQ(v.type, VdbVariant::kEmpty);
}

TEST(VdbTable, RowFieldsFollowTheMaskAndSkipWhatIsNotThere) {
  TempDir dir;
  auto db = OpenBytes(dir, AllKindsFile());
  QueryRequest q;
  std::u16string s;
  q.FieldMask = 0x80000000u | 0x7;  // bit 31 names no column of a six-column table
  ASSERT_TRUE(db->WriteRowFields(q, 0, &s));
  EXPECT_EQ(s, u"<field no=\"1\">-5</field><field no=\"2\">\u4E00</field>"
               u"<field no=\"3\">abc</field>");
  q.type = 1;
  EXPECT_FALSE(db->WriteRowFields(q, 0, &s));
  EXPECT_EQ(s, u"");
  q.type = 2;
  EXPECT_FALSE(db->WriteRowFields(q, 2, &s));
  EXPECT_FALSE(db->WriteRowFields(q, -1, &s));
}

TEST(VdbTable, BlobsAndItemListItems) {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"t");
  t.AddColumn(u"blob", vdb::kStorageBlob);
  t.AddColumn(u"n", vdb::kStorageNumber);
  t.SetBlob(t.AddRow(), 0, {9, 8, 7});
  t.AddRow();
  t.AddItem({1});
  t.AddItem({2, 2});
  auto& plain = b.AddTable(u"no items");
  plain.AddColumn(u"n", vdb::kStorageNumber);
  TempDir dir;
  auto db = OpenBytes(dir, b.Build());
  ASSERT_TRUE(db->IsOpen());
  std::vector<uint8_t> out;
  QueryRequest q;
  q.column = 0;
  EXPECT_TRUE(db->ReadBlob(q, &out));
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 8, 7}));
  q.start = 1;  // empty blob: none
  EXPECT_FALSE(db->ReadBlob(q, &out));
  q.start = 0;
  q.column = 1;  // not a blob column
  EXPECT_FALSE(db->ReadBlob(q, &out));
  q.column = -1;
  for (int32_t item : {0, 1}) {
    q.start = item;
    EXPECT_TRUE(db->ReadBlob(q, &out)) << item;
    EXPECT_EQ(out, std::vector<uint8_t>(size_t(item) + 1, uint8_t(item + 1)));
  }
  const CVdbTable* table = db->Table(0);
  EXPECT_EQ(table->ItemCount(), 3);  // K: the last offset only closes item K-2
  for (int32_t item : {2, 3, -1}) EXPECT_FALSE(table->ReadListItem(item, &out)) << item;
  EXPECT_FALSE(db->Table(1)->ReadListItem(0, &out));
}

TEST(VdbTable, KeepTextLength8KeepsOrderAndDropsRecordsOutsideTheTable) {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"t");
  t.AddColumn(u"text", vdb::kStorageText);
  t.AddColumn(u"n", vdb::kStorageNumber);
  for (const char16_t* s : {u"abcd", u"abc", u"wxyz", u"", u"abcde"}) t.SetText(t.AddRow(), 0, s);
  TempDir dir;
  auto db = OpenBytes(dir, b.Build());
  CRecordNumberSet set;
  for (int32_t n : {2, 0, 1, 5, -1, 3, 4, 1 << 30}) set.Push(n);
  QueryRequest q;
  q.column = 1;  // not a text column: the set stays
  EXPECT_FALSE(db->KeepTextLength8(q, &set));
  EXPECT_EQ(set.GetCount(), 8);
  q.column = 0;
  EXPECT_TRUE(db->KeepTextLength8(q, &set));
  EXPECT_EQ(ToVector(set), (std::vector<int32_t>{2, 0}));
}

TEST(VdbTable, VariantTextYieldsOnlyCharactersAfterASelectedRelationLetter) {
  vdbwriter::DatabaseBuilder b;
  auto& data = b.AddTable(u"data");
  data.AddColumn(u"c", vdb::kStorageChar, vdb::kIndexCode);
  data.SetChar(data.AddRow(), 0, u'万');
  auto& v = b.AddTable(u"Variant");
  v.AddColumn(u"char", vdb::kStorageChar, vdb::kIndexCode);
  v.AddColumn(u"text", vdb::kStorageText);
  int32_t r = v.AddRow();
  v.SetChar(r, 0, u'万');
  v.SetText(r, 1, u"乙(F)萬a(Y)丌(G)卍");  // 乙 stands before any letter; 'a' is below 255
  TempDir dir;
  auto db = OpenBytes(dir, b.Build(), "v.vdb", u"VARIANT");
  ASSERT_TRUE(db->IsOpen());
  const CVdbTable* table = db->Table(0);
  ASSERT_TRUE(db->Table(1)->IsVariantTable());
  EXPECT_FALSE(table->IsVariantTable());
  struct Case {
    int32_t mask;
    std::u16string expanded;
  };
  for (const Case& c : {Case{0, u"万"}, Case{1, u"万萬"}, Case{2, u"万丌"}, Case{3, u"万萬丌"},
                        Case{16, u"万卍"}, Case{4, u"万"}, Case{0x7F, u"万萬丌卍"}}) {
    EXPECT_EQ(table->ExpandVariants(u'万', c.mask), c.expanded) << c.mask;
  }
  std::u16string out;
  EXPECT_FALSE(db->Table(1)->Variants(u'一', 1, &out));  // not in the variant table
  EXPECT_EQ(out, u"一");
  EXPECT_FALSE(table->Variants(u'万', 1, &out));  // not a variant table
}

// A file put together byte by byte, independent of the writer: one table "T" with a number
// column (sorted index) and a text column, two rows.
std::vector<uint8_t> HandAssembledFile() {
  std::vector<uint8_t> f(512, 0);
  const char16_t tag[] = u"zqs1.0";  // the tag compares ignoring case
  for (int i = 0; i < 6; ++i) f[size_t(2 * i)] = uint8_t(tag[i]);
  f[256] = 1;                     // one table
  f[260] = 'T';                   // its name
  f[260 + 244] = 0x00;            // at offset 512
  f[260 + 245] = 0x02;
  auto put = [&](size_t at, uint32_t v) {
    if (f.size() < at + 4) f.resize(at + 4, 0);
    vdbwriter::PutU32(&f, at, v);
  };
  const size_t t = 512;
  const uint32_t c = 2, width = 8, rows = 2;
  const uint32_t row_area = 28 + 284 * c;
  const uint32_t heap = row_area + width * (rows + 1);
  put(t + 0, row_area);
  put(t + 4, rows);
  put(t + 8, heap);
  put(t + 12, 8);                 // heap: "hi" then "yo!" less one byte... two texts
  put(t + 16, 0);
  put(t + 20, 0);
  put(t + 24, c);
  const size_t d0 = t + 28, d1 = t + 28 + 284;
  f.resize(t + heap + 8 + 4, 0);
  f[d0] = 'n';
  put(d0 + 256, vdb::kStorageNumber);
  put(d0 + 272, vdb::kIndexSorted);
  put(d0 + 276, heap + 8);        // the sorted index follows the heap
  put(d0 + 280, 4);
  f[d1] = 's';
  put(d1 + 256, vdb::kStorageText);
  put(d1 + 264, 0);
  // rows: (7, text at 0), (3, text at 4), closing row (text end 8)
  put(t + row_area + 0, 7);
  put(t + row_area + 4, 0);
  put(t + row_area + 8, 3);
  put(t + row_area + 12, 4);
  put(t + row_area + 20, 8);
  const char16_t texts[] = u"hiyo";
  for (int i = 0; i < 4; ++i) f[t + heap + size_t(2 * i)] = uint8_t(texts[i]);
  // sorted index: record 1 (3) before record 0 (7)
  f[t + heap + 8] = 1;
  f[t + heap + 10] = 0;
  return f;
}

TEST(VdbTable, ReadsAHandAssembledFile) {
  TempDir dir;
  auto db = OpenBytes(dir, HandAssembledFile());
  ASSERT_TRUE(db->IsOpen());
  EXPECT_EQ(db->FindTable(u"t"), 0);
  const CVdbTable* t = db->Table(0);
  std::u16string s;
  ASSERT_TRUE(t->ReadFieldText(0, 1, &s));
  EXPECT_EQ(s, u"hi");
  ASSERT_TRUE(t->ReadFieldText(1, 1, &s));
  EXPECT_EQ(s, u"yo");
  QueryRequest q;
  q.column = 0;
  q.condition = u"3";
  CRecordNumberSet set;
  EXPECT_TRUE(db->Search(q, &set));
  EXPECT_EQ(ToVector(set), std::vector<int32_t>{1});
}

TEST(VdbTable, WriterAndHandAssembledFileAgreeOnLayout) {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"T");
  t.AddColumn(u"n", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"s", vdb::kStorageText);
  int32_t r = t.AddRow();
  t.SetNumber(r, 0, 7);
  t.SetText(r, 1, u"hi");
  r = t.AddRow();
  t.SetNumber(r, 0, 3);
  t.SetText(r, 1, u"yo");
  const std::vector<uint8_t> written = b.Build();
  const std::vector<uint8_t> hand = HandAssembledFile();
  ASSERT_EQ(written.size(), hand.size());
  // Everything but the tag's letter case and the column names' padding is byte for byte equal.
  EXPECT_TRUE(std::equal(written.begin() + 256, written.end(), hand.begin() + 256));
}

}  // namespace
