// A database file written field by field from the layout, using the freedoms the layout leaves
// a writer: a lower-case tag with junk after its NUL, junk in every field the reader never
// looks at (and a "none" marker of -1 for an item list that is not there), tables stored in the
// reverse of their directory order at unaligned offsets, full-text positions that do not start
// at 0, and sorted indexes on both sides of the 16-bit entry limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "search/engine/query_request.h"
#include "search/engine/record_number_set.h"
#include "search/engine/vdb_database.h"
#include "search/engine/vdb_table.h"
#include "store_fixture.h"

namespace {

using storetest::ColumnLayout;
using storetest::Image;
using storetest::OpenBytes;
using storetest::PutFullText;
using storetest::PutTableHead;
using storetest::TempDir;
using storetest::ToVector;
using Records = std::vector<int32_t>;

const std::vector<std::u16string> kWords = {u"abc", u"bcd", u"", u"cab"};
constexpr uint32_t kFirstPosition = 1000;

// Table "words" at `t`: 0 number (sorted), 1 char (code table), 2 text (full text), 3 markup,
// 4 blob (an unknown index kind), 5 a storage kind that takes no room. Heap size 0, no item
// list (offset -1), every unread field junk. Returns where the table ends.
size_t PutWords(Image* f, size_t t) {
  const int32_t rows = int32_t(kWords.size());
  const size_t width = 4 + 2 + 4 + 4 + 4;
  const size_t row_area = storetest::kTableDescriptors + storetest::kColumnDescriptor * 6;
  const size_t heap = row_area + width * size_t(rows + 1) + 3;  // junk between rows and heap
  // Heap: each column's values start a little way into the heap, after junk.
  const int32_t text_start = 5, mark_start = 30, blob_start = 110;
  size_t text_at = 0, mark_at = 0, blob_at = 0;
  for (int32_t r = 0; r <= rows; ++r) {
    const size_t row = t + row_area + width * size_t(r);
    if (r < rows) {
      f->I32(row + 0, 100 - r);               // number
      f->U16(row + 4, char16_t(0x4E00 + r));  // character
    } else {
      f->Junk(row, 6);  // the closing row's own fields are never read
    }
    f->I32(row + 6, int32_t(text_at));
    f->I32(row + 10, int32_t(mark_at));
    f->I32(row + 14, int32_t(blob_at));
    if (r == rows) break;
    f->Text(t + heap + size_t(text_start) + text_at, kWords[size_t(r)]);
    text_at += 2 * kWords[size_t(r)].size();
    const std::u16string mark = u"<m>" + kWords[size_t(r)] + u"</m>";
    f->Text(t + heap + size_t(mark_start) + mark_at, mark);
    mark_at += 2 * mark.size();
    for (int32_t i = 0; i <= r; ++i) {
      f->U8(t + heap + size_t(blob_start) + blob_at++, uint8_t(0xB0 + r));
    }
  }
  f->Junk(t + row_area + width * size_t(rows + 1), 3);
  f->Junk(t + heap, size_t(text_start));
  const size_t end = t + heap + size_t(blob_start) + blob_at;

  // Sorted index of the numbers (16-bit entries: 100, 99, 98, 97 sort as rows 3, 2, 1, 0).
  const size_t sorted = end + 1 - t;
  for (int32_t i = 0; i < rows; ++i) f->U16(t + sorted + 2 * size_t(i), uint16_t(rows - 1 - i));
  // Code table: 65536 entries, 0xFFFF for none.
  const size_t code = sorted + 2 * size_t(rows) + 1;
  for (uint32_t c = 0; c < 65536; ++c) f->U16(t + code + 2 * c, 0xFFFF);
  for (int32_t r = 0; r < rows; ++r) f->U16(t + code + 2 * (0x4E00 + size_t(r)), uint16_t(r));
  // Full text: positions from kFirstPosition, one separator after each record; a sub-record
  // flag that is neither 0 nor 1 means none.
  const size_t s = t + code + 2 * 65536 + 3;
  std::map<char16_t, std::vector<uint32_t>> postings;
  std::vector<uint32_t> starts = {kFirstPosition};
  for (const std::u16string& w : kWords) {
    for (size_t i = 0; i < w.size(); ++i) postings[w[i]].push_back(starts.back() + uint32_t(i));
    starts.push_back(starts.back() + uint32_t(w.size()) + 1);
  }
  const size_t p = PutFullText(f, s, starts, postings, 7);
  PutTableHead(f, t, rows, int32_t(heap), /*heap_size=*/0, /*item_list=*/-1, /*items=*/0,
               {{u"num", 0, 0, 1, int32_t(sorted), 2 * rows},
                {u"ch", 1, 0, 2, int32_t(code), 2 * 65536},
                {u"text", 2, text_start, 5, int32_t(s - t), -1},  // full text: size not read
                {u"mark", 3, mark_start, 0, -7, -9},
                {u"blob", 4, blob_start, 4, 0x7FFFFFF0, -1},
                {u"odd", 9, 0, 77, -1, 0x7FFFFFFF}});
  return p;
}

// Table "items": one number column, no index; K = 3 so items 0 and 1 are readable, and A[K],
// which only ends item K - 1, holds junk. Heap size too large for the file.
size_t PutItems(Image* f, size_t t) {
  const size_t row_area = storetest::kTableDescriptors + storetest::kColumnDescriptor;
  for (int32_t r = 0; r < 2; ++r) f->I32(t + row_area + 4 * size_t(r), 7 * r);
  f->Junk(t + row_area + 8, 4);
  const size_t heap = row_area + 12;
  const size_t list = heap + 1;
  const int32_t offsets[] = {0, 3, 5, 0x7FFFFFF0};
  for (size_t i = 0; i < 4; ++i) f->I32(t + list + 4 * i, offsets[i]);
  const uint8_t data[] = {1, 2, 3, 4, 5};
  for (size_t i = 0; i < sizeof data; ++i) f->U8(t + list + 16 + i, data[i]);
  PutTableHead(f, t, 2, int32_t(heap), 0x7FFFFFF0, int32_t(list), 3,
               {{u"n", 0, 0, 0, -1, -1}});
  return t + list + 16 + sizeof data;
}

// Table of `rows` rows whose one number column holds the permutation r * step mod rows, with a
// sorted index: 16-bit entries up to 65536 rows, 32-bit ones beyond.
size_t PutSorted(Image* f, size_t t, int32_t rows, int32_t step) {
  const size_t row_area = storetest::kTableDescriptors + storetest::kColumnDescriptor;
  std::vector<int32_t> record_of(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t v = int32_t(int64_t(r) * step % rows);
    f->I32(t + row_area + 4 * size_t(r), v);
    record_of[size_t(v)] = r;
  }
  f->Junk(t + row_area + 4 * size_t(rows), 4);
  const size_t heap = row_area + 4 * size_t(rows + 1);
  const size_t index = heap + 2;
  const bool wide = rows > 65536;
  for (int32_t v = 0; v < rows; ++v) {
    if (wide) f->I32(t + index + 4 * size_t(v), record_of[size_t(v)]);
    else f->U16(t + index + 2 * size_t(v), uint16_t(record_of[size_t(v)]));
  }
  const int32_t size = (wide ? 4 : 2) * rows;
  PutTableHead(f, t, rows, int32_t(heap), -1, 0x12345678, 0,
               {{u"v", 0, 0, 1, int32_t(index), size}});
  return t + index + size_t(size);
}

std::vector<uint8_t> FreedomsFile() {
  Image f;
  f.Name(0, u"zqs1.0", 256);
  const std::u16string names[] = {u"words", u"items", u"short", u"long"};
  f.I32(256, 4);
  // Tables in the reverse of the directory order, each at an odd offset.
  size_t at = 260 + 252 * 4 + 1;
  size_t offset[4];
  for (int i = 3; i >= 0; --i) {
    offset[i] = at;
    switch (i) {
      case 3: at = PutSorted(&f, at, 65537, 7); break;
      case 2: at = PutSorted(&f, at, 65536, 40503); break;
      case 1: at = PutItems(&f, at); break;
      case 0: at = PutWords(&f, at); break;
    }
    at += 3;
  }
  for (int i = 0; i < 4; ++i) {
    const size_t e = 260 + 252 * size_t(i);
    f.Name(e, names[i], 244);
    f.I32(e + 244, int32_t(offset[i]));
    f.Junk(e + 248, 4);
  }
  f.Junk(at - 3, 3);
  return f.bytes();
}

struct Found {
  bool ok;
  Records records;
};

Found Lookup(const CVdbDatabase& db, int32_t table, int32_t column, std::u16string condition,
             bool range = false) {
  QueryRequest q;
  q.table = table;
  q.column = column;
  q.condition = std::move(condition);
  CRecordNumberSet set;
  const bool ok = range ? db.RangeSearch(q, &set) : db.Search(q, &set);
  return {ok, ToVector(set)};
}

// The row of PutSorted's table that holds `value`.
int32_t RecordOf(int32_t value, int32_t rows, int32_t step) {
  for (int32_t r = 0; r < rows; ++r) {
    if (int64_t(r) * step % rows == value) return r;
  }
  return -1;
}

class LayoutFreedoms : public testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenBytes(dir_, FreedomsFile(), "free.vdb");
    ASSERT_TRUE(db_->IsOpen());
  }
  TempDir dir_;
  std::unique_ptr<CVdbDatabase> db_;
};

TEST_F(LayoutFreedoms, DirectoryAndTablesAreReadWhereverTheyLie) {
  ASSERT_EQ(db_->TableCount(), 4);
  EXPECT_EQ(db_->FindTable(u"WORDS"), 0);
  EXPECT_EQ(db_->FindTable(u"long"), 3);
  EXPECT_EQ(db_->Table(0)->RowCount(), 4);
  EXPECT_EQ(db_->Table(0)->ColumnCount(), 6);
  EXPECT_EQ(db_->Table(0)->Column(5).name, u"odd");
  EXPECT_EQ(db_->Table(3)->RowCount(), 65537);
}

TEST_F(LayoutFreedoms, FieldsReadWithoutTheHeapSize) {
  const CVdbTable& t = *db_->Table(0);
  std::u16string text;
  for (int32_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(t.ReadFieldText(r, 2, &text), !kWords[size_t(r)].empty());
    EXPECT_EQ(text, kWords[size_t(r)]);
    QueryRequest q;
    q.column = 4;
    q.start = r;
    std::vector<uint8_t> blob;
    ASSERT_TRUE(db_->ReadBlob(q, &blob));
    EXPECT_EQ(blob, std::vector<uint8_t>(size_t(r) + 1, uint8_t(0xB0 + r)));
  }
  QueryRequest q;
  q.FieldMask = 0x3F;
  EXPECT_TRUE(db_->WriteRowFields(q, 3, &text));
  EXPECT_EQ(text, u"<field no=\"1\">97</field><field no=\"2\">\u4E03</field>"
                  u"<field no=\"3\">cab</field><m>cab</m>");
}

TEST_F(LayoutFreedoms, IndexesOfEveryKind) {
  struct Case {
    int32_t table, column;
    std::u16string condition;
    Records records;
  };
  const Case cases[] = {
      {0, 0, u"98", {2}},
      {0, 1, u"\u4E02", {2}},
      {0, 2, u"b", {0, 1, 3}},
      {0, 2, u"#ab", {0}},
      {0, 2, u"#c", {3}},
      {0, 2, u"c#", {0}},
      {0, 2, u"#bcd#", {1}},
      {0, 2, u"a?c|d#", {0, 1}},
      {2, 0, u"0", {0}},
      {2, 0, u"40503", {1}},
      {2, 0, u"65535", {RecordOf(65535, 65536, 40503)}},
      {3, 0, u"7", {1}},
      {3, 0, u"65535", {RecordOf(65535, 65537, 7)}},
      {3, 0, u"65536", {RecordOf(65536, 65537, 7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.table << "/" << c.column);
    const Found f = Lookup(*db_, c.table, c.column, c.condition);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.records, c.records);
  }
  // Ranges over the whole of both sorted tables, and the last few values of each.
  EXPECT_EQ(Lookup(*db_, 2, 0, {0, 0xFFFF}, true).records.size(), 65536u);
  EXPECT_EQ(Lookup(*db_, 3, 0, {0, 0xFFFF}, true).records.size(), 65536u);
  const Found top = Lookup(*db_, 3, 0, {0xFFFE, 0xFFFF}, true);
  ASSERT_EQ(top.records.size(), 2u);
  for (int32_t r : top.records) EXPECT_GE(int64_t(r) * 7 % 65537, 0xFFFE);
}

TEST_F(LayoutFreedoms, ItemListEndsWhereItsOffsetsSay) {
  const CVdbTable& t = *db_->Table(1);
  std::vector<uint8_t> item;
  EXPECT_TRUE(t.ReadListItem(0, &item));
  EXPECT_EQ(item, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(t.ReadListItem(1, &item));
  EXPECT_EQ(item, (std::vector<uint8_t>{4, 5}));
  EXPECT_FALSE(t.ReadListItem(2, &item));  // item K - 1 ends at A[K], which is not read
  EXPECT_FALSE(db_->Table(0)->ReadListItem(0, &item));
}

}  // namespace
