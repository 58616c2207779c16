// Column indexes: code table, sorted index, plain column and full-text lookup, with the posting
// list block boundaries and a brute-force check of the term matcher on random corpora.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>

#include "platform/text.h"

#include "search/engine/column_index.h"
#include "search/engine/full_text_index.h"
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
using Records = std::vector<int32_t>;

struct Result {
  bool ok;
  Records records;
};

Result Search(const CVdbDatabase& db, int column, std::u16string condition, int32_t relation = 0,
              int32_t table = 0) {
  QueryRequest q;
  q.table = table;
  q.column = column;
  q.condition = std::move(condition);
  q.relation = relation;
  CRecordNumberSet set;
  bool ok = db.Search(q, &set);
  return {ok, ToVector(set)};
}

Result Range(const CVdbDatabase& db, int column, char16_t low, char16_t high) {
  QueryRequest q;
  q.column = column;
  q.condition = {low, high};
  CRecordNumberSet set;
  bool ok = db.RangeSearch(q, &set);
  return {ok, ToVector(set)};
}

// Column 0 char (code table), 1 number (sorted), 2 text (sorted), 3 number (plain), 4 char
// (sorted), plus a variant table.
std::vector<uint8_t> IndexedFile() {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"t");
  t.AddColumn(u"code", vdb::kStorageChar, vdb::kIndexCode);
  t.AddColumn(u"num", vdb::kStorageNumber, vdb::kIndexSorted);
  t.AddColumn(u"text", vdb::kStorageText, vdb::kIndexSorted);
  t.AddColumn(u"plain", vdb::kStorageNumber, vdb::kIndexPlain);
  t.AddColumn(u"radical", vdb::kStorageChar, vdb::kIndexSorted);
  const struct {
    char16_t c;
    int32_t n;
    const char16_t* s;
    char16_t radical;
  } rows[] = {{u'万', 5, u"abc", u'万'},  {u'萬', -2, u"ABC", u'一'}, {u'一', 5, u"b", u'萬'},
              {u'丁', 9, u"", u'一'},     {u'七', 0, u"Abc", u'丁'},  {u'\uFFFE', 7, u"zz", u'丁'}};
  for (const auto& row : rows) {
    const int32_t r = t.AddRow();
    t.SetChar(r, 0, row.c);
    t.SetNumber(r, 1, row.n);
    t.SetText(r, 2, row.s);
    t.SetNumber(r, 3, row.n);
    t.SetChar(r, 4, row.radical);
  }
  auto& v = b.AddTable(u"variant");
  v.AddColumn(u"c", vdb::kStorageChar, vdb::kIndexCode);
  v.AddColumn(u"v", vdb::kStorageText);
  int32_t r = v.AddRow();
  v.SetChar(r, 0, u'万');
  v.SetText(r, 1, u"(F)萬");
  r = v.AddRow();
  v.SetChar(r, 0, u'萬');
  v.SetText(r, 1, u"(F)万");
  auto& empty = b.AddTable(u"empty");
  empty.AddColumn(u"num", vdb::kStorageNumber, vdb::kIndexSorted);
  empty.AddColumn(u"text", vdb::kStorageText, vdb::kIndexSorted);
  return b.Build();
}

TEST(ColumnIndex, ExactLookupsHitAndMiss) {
  TempDir dir;
  auto db = OpenBytes(dir, IndexedFile(), "i.vdb", u"variant");
  ASSERT_TRUE(db->IsOpen());
  struct Case {
    int column;
    std::u16string condition;
    int32_t relation;
    bool ok;
    Records records;
  };
  const Case cases[] = {
      {0, u"万", 0, true, {0}},
      {0, u"万", 1, true, {0, 1}},   // the F variant 萬 too
      {0, u"丈", 0, true, {}},       // code 0xFFFF-entry: nothing, still a success
      {0, u"\uFFFF", 0, true, {}},
      {1, u"5", 0, true, {0, 2}},
      {1, u"-2", 0, true, {1}},
      {1, u"4", 0, false, {}},
      {1, u"abc", 0, true, {4}},     // not a number: looks up 0
      {2, u"abc", 0, true, {0, 1, 4}},  // ASCII letters fold
      {2, u"ABC", 0, true, {0, 1, 4}},
      {2, u"ab", 0, false, {}},
      {2, u"zz", 0, true, {5}},
      {3, u"5", 0, true, {}},        // a plain column answers and finds nothing
      {4, u"一", 0, true, {1, 3}},
      {4, u"万", 1, true, {0, 2}},   // a character column widened by its variants
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column);
    Result r = Search(*db, c.column, c.condition, c.relation);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.records, c.records);
  }
  // Lookups on a table without rows fail without reading anything.
  EXPECT_FALSE(Search(*db, 0, u"1", 0, 2).ok);
  EXPECT_FALSE(Search(*db, 1, u"x", 0, 2).ok);
}

// A sorted index compares texts where the file holds them, little-endian, in the order it
// compares decoded texts.
TEST(ColumnIndex, FileOrderTextsCompareAsTheirUnitsDo) {
  struct Case {
    std::vector<uint8_t> le;  // written out byte by byte
    std::u16string b;
  };
  const Case cases[] = {
      {{'a', 0, 'B', 0}, u"AB"},
      {{'a', 0, 'B', 0}, u"ab"},
      {{'a', 0}, u"ab"},
      {{'a', 0, 'b', 0}, u"a"},
      {{}, u""},
      {{}, u"a"},
      {{'_', 0}, u"A"},
      {{0xC9, 0x00}, u"\u00E9"},  // not ASCII: by value
      {{0x00, 0x4E}, u"\u4E00"},  // the high byte counts
      {{0x01, 0x4E}, u"\u4E00"},
      {{0x00, 0x4F}, u"\u4EFF"},
  };
  for (const Case& c : cases) {
    std::u16string a;
    for (size_t i = 0; i + 1 < c.le.size(); i += 2) a.push_back(char16_t(c.le[i] | c.le[i + 1] << 8));
    EXPECT_EQ(CSortedIndex::CompareText(c.le.data(), c.le.size() / 2, c.b),
              CSortedIndex::CompareText(a, c.b))
        << platform::Utf16ToUtf8(a) << " / " << platform::Utf16ToUtf8(c.b);
  }
}

TEST(ColumnIndex, ExactLookupsFindEveryRowOfTheirKey) {
  // Keys held by no row, one row, a few rows and most of the rows, at either end of the order
  // and inside it: every lookup finds the rows a scan finds.
  // Texts padded to 700 units put many values across the file's 64 KiB read blocks, so that
  // lookups compare texts read whole as well as texts viewed in place.
  std::mt19937 rng(20001004);
  for (const auto& [rows, pad] : {std::pair<int, size_t>{1, 0}, {2, 0}, {3, 0}, {17, 0}, {300, 0},
                                  {17, 700}, {300, 700}}) {
    SCOPED_TRACE(testing::Message() << rows << " rows, text padded by " << pad);
    const std::u16string padding(pad, u'x');
    vdbwriter::DatabaseBuilder b;
    auto& t = b.AddTable(u"t");
    t.AddColumn(u"num", vdb::kStorageNumber, vdb::kIndexSorted);
    t.AddColumn(u"text", vdb::kStorageText, vdb::kIndexSorted);
    std::vector<int32_t> values;
    for (int i = 0; i < rows; ++i) {
      // Half the rows hold 7, the others spread over 0..12.
      values.push_back(rng() % 2 == 0 ? 7 : int32_t(rng() % 13));
      const int32_t r = t.AddRow();
      t.SetNumber(r, 0, values.back());
      t.SetText(r, 1, padding + char16_t(u'a' + values.back()));
    }
    TempDir dir;
    auto db = OpenBytes(dir, b.Build());
    ASSERT_TRUE(db->IsOpen());
    for (int32_t key = -1; key <= 13; ++key) {
      Records expected;
      for (int i = 0; i < rows; ++i) {
        if (values[size_t(i)] == key) expected.push_back(i);
      }
      const Result number = Search(*db, 0, platform::Format(u"%d", {key}));
      EXPECT_EQ(number.ok, !expected.empty()) << key;
      EXPECT_EQ(number.records, expected) << key;
      const Result text = Search(*db, 1, padding + char16_t(u'a' + key));
      EXPECT_EQ(text.ok, !expected.empty()) << key;
      EXPECT_EQ(text.records, expected) << key;
    }
  }
}

TEST(ColumnIndex, RangesIncludeBothEndsAndStopAtTheTable) {
  TempDir dir;
  auto db = OpenBytes(dir, IndexedFile());
  struct Case {
    int column;
    char16_t low, high;
    bool ok;
    Records records;
  };
  const Case cases[] = {
      {1, 0, 9, true, {0, 2, 3, 4, 5}},  // 9 is the last value: that row and nothing beyond
      {1, 5, 7, true, {0, 2, 5}},
      {1, 6, 6, false, {}},
      {1, 9, 5, false, {}},              // low above high
      {1, 10, 60000, false, {}},
      {4, u'一', u'万', true, {0, 1, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    Result r = Range(*db, c.column, c.low, c.high);
    EXPECT_EQ(r.ok, c.ok) << c.column << " " << int(c.low) << ".." << int(c.high);
    EXPECT_EQ(r.records, c.records);
  }
  // Direct range lookups of the sorted index.
  const CColumnIndex* index = db->Table(0)->Index(1);
  CRecordNumberSet set;
  EXPECT_TRUE(index->LookupValueRange(VdbVariant::I4(-100), VdbVariant::I4(0), 0, &set));
  EXPECT_EQ(ToVector(set), (Records{1, 4}));
  set.Clear();
  EXPECT_FALSE(index->LookupValueRange(VdbVariant::I2(0), VdbVariant::I2(5), 0, &set));  // type
  const CColumnIndex* text = db->Table(0)->Index(2);
  set.Clear();
  EXPECT_TRUE(text->LookupTextRange(u"B", u"c", 0, &set));
  EXPECT_EQ(ToVector(set), (Records{2}));
}

// ---- full text ----

// One record per text; with `parts`, each text is split into sub-records at '|'. A variant
// table (z has the F variant y) comes along, so that a relation mask sends anchored terms down
// the posting-list path instead of the direct comparison of first characters.
std::vector<uint8_t> FullTextFile(const std::vector<std::u16string>& texts, bool parts) {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"ft");
  t.AddColumn(u"text", vdb::kStorageText, vdb::kIndexFullText);
  for (const auto& s : texts) {
    const int32_t r = t.AddRow();
    if (!parts) {
      t.SetText(r, 0, s);
      continue;
    }
    std::vector<std::u16string> pieces(1);
    for (char16_t c : s) {
      if (c == u'|') pieces.emplace_back(); else pieces.back().push_back(c);
    }
    t.SetTextParts(r, 0, pieces);
  }
  auto& v = b.AddTable(u"variant");
  v.AddColumn(u"c", vdb::kStorageChar, vdb::kIndexCode);
  v.AddColumn(u"v", vdb::kStorageText);
  const int32_t z = v.AddRow();
  v.SetChar(z, 0, u'z');
  v.SetText(z, 1, u"(F)\u4E00");
  return b.Build();
}

TEST(FullText, WildcardsAndAnchors) {
  TempDir dir;
  auto db = OpenBytes(dir, FullTextFile({u"12345", u"41234", u"123", u"1x3", u"13", u"1xy3",
                                         u"", u"231"},
                                        false),
                           "ft.vdb", u"variant");
  ASSERT_TRUE(db->IsOpen());
  struct Case {
    std::u16string condition;
    Records records;
  };
  const Case cases[] = {
      {u"123", {0, 1, 2}},
      {u"#123", {0, 2}},      // only at the start
      {u"123#", {2}},         // only at the end
      {u"#123#", {2}},
      {u"1?3", {0, 1, 2, 3}},
      {u"#1?3#", {2, 3}},
      {u"1*3", {0, 1, 2, 3, 4, 5}},
      {u"#1*3#", {2, 3, 4, 5}},
      {u"#12*#", {0, 2}},     // the stroke-order search: texts that begin with 12
      {u"#\uFF03", {}},       // full-width anchor alone: only wildcards
      {u"*?*", {}},
      {u"#2", {7}},
      {u"3?", {0, 1, 7}},
      {u"1??3", {5}},
      {u"123+#4", {1}},
      {u"1*3-12", {3, 4, 5}},
      {u"31|#13#", {4, 7}},
  };
  for (const Case& c : cases) {
    Result r = Search(*db, 0, c.condition);
    EXPECT_TRUE(r.ok) << platform::Utf16ToUtf8(c.condition);
    EXPECT_EQ(r.records, c.records) << platform::Utf16ToUtf8(c.condition);
  }
  EXPECT_FALSE(Search(*db, 0, u"1#2").ok);  // does not parse
  EXPECT_FALSE(Search(*db, 0, u"").ok);
}

TEST(FullText, AnchoredRunTooFarDoesNotSkipTheNextRecord) {
  // "#a" found at the end of a long record must go on at the next record's start, not at a
  // position computed from the distance, which can lie past it.
  TempDir dir;
  auto db = OpenBytes(dir, FullTextFile({u"xxxxxxxxxa", u"ab", u"a"}, false), "a.vdb", u"variant");
  for (int32_t relation : {0, 1}) {  // compared directly, and through the posting lists
    EXPECT_EQ(Search(*db, 0, u"#a", relation).records, (Records{1, 2}));
    EXPECT_EQ(Search(*db, 0, u"#?a", relation).records, Records{});
  }
  auto db2 = OpenBytes(dir, FullTextFile({u"xa", u"xxa", u"ya"}, false), "b.vdb", u"variant");
  EXPECT_EQ(Search(*db2, 0, u"#?a").records, (Records{0, 2}));
  EXPECT_EQ(Search(*db2, 0, u"#?a", 1).records, (Records{0, 2}));
}

TEST(FullText, ClosedGapAfterAnOpenOneKeepsEarlierRuns) {
  // a*b?c: the first b after a is followed by the wrong character; a later b fits.
  TempDir dir;
  auto db = OpenBytes(dir, FullTextFile({u"abxbyc", u"abbc", u"axbc", u"ab?c"}, false));
  EXPECT_EQ(Search(*db, 0, u"a*b?c").records, (Records{0, 1, 3}));  // '?' in a text is a letter
  EXPECT_EQ(Search(*db, 0, u"#a*b?c#").records, (Records{0, 1, 3}));
}

TEST(FullText, SubRecordsBoundMatches) {
  TempDir dir;
  auto db = OpenBytes(dir, FullTextFile({u"ab|cd", u"abc|d", u"x|abcd", u"q"}, true));
  ASSERT_TRUE(db->IsOpen());
  struct Case {
    std::u16string condition;
    Records records;
  };
  for (const Case& c : {Case{u"bc", {1, 2}}, Case{u"#cd#", {0}}, Case{u"#ab", {0, 1, 2}},
                        Case{u"d#", {0, 1, 2}}, Case{u"#d#", {1}}, Case{u"b*c", {1, 2}},
                        Case{u"#abcd#", {2}}, Case{u"dx", {}}, Case{u"#x", {2}}}) {
    EXPECT_EQ(Search(*db, 0, c.condition).records, c.records)
        << platform::Utf16ToUtf8(c.condition);
  }
}

// A table "ft" of `texts` with a full-text index, and a variant table where 万 has the
// variant 萬 (relation 1).
std::vector<uint8_t> WanVariantFile(std::initializer_list<const char16_t*> texts) {
  vdbwriter::DatabaseBuilder b;
  auto& t = b.AddTable(u"ft");
  t.AddColumn(u"text", vdb::kStorageText, vdb::kIndexFullText);
  for (const char16_t* s : texts) t.SetText(t.AddRow(), 0, s);
  auto& v = b.AddTable(u"variant");
  v.AddColumn(u"c", vdb::kStorageChar, vdb::kIndexCode);
  v.AddColumn(u"v", vdb::kStorageText);
  const int32_t r = v.AddRow();
  v.SetChar(r, 0, u'万');
  v.SetText(r, 1, u"(F)萬");
  return b.Build();
}

TEST(FullText, VariantsWidenEachLiteral) {
  TempDir dir;
  auto db = OpenBytes(dir, WanVariantFile({u"千万人", u"千萬人", u"人"}), "v.vdb", u"variant");
  EXPECT_EQ(Search(*db, 0, u"千万", 0).records, (Records{0}));
  EXPECT_EQ(Search(*db, 0, u"千万", 1).records, (Records{0, 1}));
  EXPECT_EQ(Search(*db, 0, u"千万", 2).records, (Records{0}));
}

TEST(FullText, AnchoredTermsSeeVariantsAndPlacesFarIntoARecord) {
  // The first places of a record and the places further in are looked up in different ways;
  // a literal with variants matches any of them in either.
  TempDir dir;
  auto db = OpenBytes(dir,
                      WanVariantFile({u"千万人", u"萬人", u"xxxxxxx万", u"xxxxxxxx万",
                                      u"xxxxxxxxx萬人", u"万"}),
                      "v.vdb", u"variant");
  struct Case {
    std::u16string condition;
    int32_t relation;
    Records records;
  };
  for (const Case& c : {Case{u"#万", 0, {5}}, Case{u"#万", 1, {1, 5}}, Case{u"#?万人#", 1, {0}},
                        Case{u"#???????万#", 0, {2}}, Case{u"#????????万#", 0, {3}},
                        Case{u"#????????万#", 1, {3}}, Case{u"#?????????万人", 1, {4}},
                        Case{u"#?????????万人", 0, {}}, Case{u"#xxxxxxx万", 1, {2}},
                        Case{u"#xxxxxxxx?人#", 0, {}}, Case{u"#xxxxxxxxx?人#", 0, {4}}}) {
    EXPECT_EQ(Search(*db, 0, c.condition, c.relation).records, c.records)
        << platform::Utf16ToUtf8(c.condition) << " relation " << c.relation;
  }
}

TEST(FullText, PostingListsAcrossBlockBoundaries) {
  // 'a' stands in `count` records, each alone; the last record is "ab". Every block boundary
  // of the list of 'a' is crossed by the searches below.
  for (int count : {1023, 1024, 1025, 2049}) {
    SCOPED_TRACE(count);
    std::vector<std::u16string> texts(size_t(count), u"a");
    texts.push_back(u"ab");
    TempDir dir;
    auto db = OpenBytes(dir, FullTextFile(texts, false), "ft.vdb", u"variant");
    const Result all = Search(*db, 0, u"a");
    ASSERT_EQ(all.records.size(), size_t(count) + 1);
    EXPECT_EQ(all.records.back(), count);
    EXPECT_EQ(Search(*db, 0, u"ab").records, Records{count});
    EXPECT_EQ(Search(*db, 0, u"#a#").records.size(), size_t(count));
    EXPECT_EQ(Search(*db, 0, u"#a#", 1).records.size(), size_t(count));
    // A posting cursor reads in blocks and never needs to step back.
    const auto* index = static_cast<const CTextIndex*>(db->Table(0)->Index(0));
    CPostingCursor cursor;
    ASSERT_TRUE(cursor.Init(index, u'a'));
    uint32_t p = 0;
    for (int k : {0, 1022, 1023, 1024, count}) {
      if (k > count) continue;
      const uint32_t want = uint32_t(2 * k);  // record k's 'a' stands at position 2k
      ASSERT_TRUE(cursor.NextAtOrAfter(want, &p)) << k;
      EXPECT_EQ(p, want);
    }
    EXPECT_FALSE(cursor.NextAtOrAfter(uint32_t(2 * count + 1), &p));
  }
}

// ---- brute force ----

// Classic glob with '?' and '*' over `size` positions, where `holds(t, c)` says whether
// position t holds c. Pattern and text are short.
template <typename Holds>
bool GlobAt(std::u16string_view pattern, size_t size, Holds holds) {
  std::vector<std::vector<char>> memo(pattern.size() + 1, std::vector<char>(size + 1, -1));
  std::function<bool(size_t, size_t)> go = [&](size_t p, size_t t) -> bool {
    char& m = memo[p][t];
    if (m >= 0) return m;
    bool r;
    if (p == pattern.size()) r = t == size;
    else if (pattern[p] == u'*') r = go(p + 1, t) || (t < size && go(p, t + 1));
    else if (t < size && (pattern[p] == u'?' || holds(t, pattern[p]))) r = go(p + 1, t + 1);
    else r = false;
    m = r;
    return r;
  };
  return go(0, 0);
}

bool Glob(std::u16string_view pattern, std::u16string_view text) {
  return GlobAt(pattern, text.size(), [&](size_t t, char16_t c) { return text[t] == c; });
}

// The glob pattern a term stands for: unanchored ends become '*'. Empty for a term of wildcards
// only, which matches nothing.
std::u16string GlobPattern(const std::u16string& term) {
  std::u16string core = term;
  bool front = false, back = false;
  if (!core.empty() && core.front() == u'#') {
    front = true;
    core.erase(0, 1);
  }
  if (!core.empty() && core.back() == u'#') {
    back = true;
    core.pop_back();
  }
  if (core.find_first_not_of(u"?*") == std::u16string::npos) return u"";
  return (front ? u"" : u"*") + core + (back ? u"" : u"*");
}

bool BruteMatch(const std::u16string& term, const std::u16string& text_with_parts) {
  const std::u16string pattern = GlobPattern(term);
  if (pattern.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t bar = text_with_parts.find(u'|', start);
    std::u16string_view part(text_with_parts.data() + start,
                             (bar == std::u16string::npos ? text_with_parts.size() : bar) - start);
    if (Glob(pattern, part)) return true;
    if (bar == std::u16string::npos) return false;
    start = bar + 1;
  }
}

// A term of 1 to `longest` letters a, b, c and wildcards, anchored at its start one time in
// `start_odds` and at its end one time in three.
std::u16string RandomTerm(const std::function<int(int)>& pick, int start_odds, int longest) {
  std::u16string term;
  if (pick(start_odds) == 0) term.push_back(u'#');
  const int len = 1 + pick(longest);
  for (int i = 0; i < len; ++i) term.push_back(u"abc?*"[pick(5)]);
  if (pick(3) == 0) term.push_back(u'#');
  return term;
}

TEST(FullText, MatchTermAgreesWithBruteForceOnRandomCorpora) {
  std::mt19937 rng(20001001);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  for (int round = 0; round < 24; ++round) {
    const bool parts = round % 2 == 1;
    std::vector<std::u16string> texts;
    const int records = 1 + pick(30);
    for (int e = 0; e < records; ++e) {
      std::u16string s;
      const int len = pick(9);
      for (int i = 0; i < len; ++i) {
        if (parts && i > 0 && pick(4) == 0) s.push_back(u'|');
        s.push_back(char16_t(u'a' + pick(3)));
      }
      texts.push_back(s);
    }
    TempDir dir;
    auto db = OpenBytes(dir, FullTextFile(texts, parts), "ft.vdb", u"variant");
    ASSERT_TRUE(db->IsOpen());
    for (int k = 0; k < 60; ++k) {
      const std::u16string term = RandomTerm(pick, 3, 6);
      Records expected;
      for (int e = 0; e < records; ++e) {
        if (BruteMatch(term, texts[size_t(e)])) expected.push_back(e);
      }
      for (int32_t relation : {0, 1}) {
        const Result got = Search(*db, 0, term, relation);
        ASSERT_EQ(got.records, expected) << "term " << platform::Utf16ToUtf8(term) << " round "
                                         << round << " relation " << relation;
      }
    }
  }
}

// ---- postings written byte by byte: one position may hold two code units ----

// A record as its positions, each the code units posted there.
using Positions = std::vector<std::u16string>;

// A table "ft" with one text column and its full-text index, written from the layout. Every
// code unit of a position's set is posted at that position; records start at `first` and are
// followed by one separator position each. The stored text holds each position's first unit.
std::vector<uint8_t> PostedFile(const std::vector<Positions>& records, uint32_t first) {
  using storetest::kColumnDescriptor;
  using storetest::kTableDescriptors;
  storetest::Image f;
  f.Name(0, u"ZQS1.0", 256);
  f.I32(256, 1);
  const size_t t = 520;
  f.Name(260, u"ft", 244);
  f.I32(260 + 244, int32_t(t));
  const int32_t rows = int32_t(records.size());
  const size_t row_area = kTableDescriptors + kColumnDescriptor;
  const size_t heap = row_area + 4 * (records.size() + 1);
  std::vector<uint32_t> starts = {first};
  std::map<char16_t, std::vector<uint32_t>> postings;
  size_t text_at = 0;
  for (size_t e = 0; e < records.size(); ++e) {
    f.I32(t + row_area + 4 * e, int32_t(text_at));
    for (size_t i = 0; i < records[e].size(); ++i) {
      f.U16(t + heap + text_at, records[e][i][0]);
      text_at += 2;
      for (char16_t c : records[e][i]) postings[c].push_back(starts.back() + uint32_t(i));
    }
    starts.push_back(starts.back() + uint32_t(records[e].size()) + 1);
  }
  f.I32(t + row_area + 4 * records.size(), int32_t(text_at));
  for (auto& [c, list] : postings) std::sort(list.begin(), list.end());
  const size_t index = heap + text_at + 2;
  storetest::PutFullText(&f, t + index, starts, postings, 0);
  storetest::PutTableHead(&f, t, rows, int32_t(heap), int32_t(text_at), 0, 0,
                          {{u"text", vdb::kStorageText, 0, vdb::kIndexFullText, int32_t(index),
                            int32_t(f.size() - t - index)}});
  return f.bytes();
}

bool BruteMatchPositions(const std::u16string& term, const Positions& positions) {
  const std::u16string pattern = GlobPattern(term);
  return !pattern.empty() &&
         GlobAt(pattern, positions.size(), [&](size_t t, char16_t c) {
           return positions[t].find(c) != std::u16string::npos;
         });
}

TEST(FullText, AnAnchoredTermFindsWhatTheUnanchoredOneFindsAtTheStart) {
  // Positions holding two code units: the anchored form of a term must see both of them,
  // exactly as the term without its anchor does.
  const std::vector<Positions> records = {{u"ab", u"c"}, {u"x", u"ab"}, {u"b"}, {u"ca", u"a"}};
  TempDir dir;
  auto db = OpenBytes(dir, PostedFile(records, 3), "dual.vdb");
  ASSERT_TRUE(db->IsOpen());
  struct Case {
    std::u16string condition;
    Records records;
  };
  for (const Case& c : {Case{u"a", {0, 1, 3}}, Case{u"#a", {0, 3}}, Case{u"#b", {0, 2}},
                        Case{u"#bc#", {0}}, Case{u"#ac", {0}}, Case{u"#c", {3}},
                        Case{u"a#", {1, 3}}, Case{u"#xb#", {1}}, Case{u"#?a#", {1, 3}},
                        Case{u"#aa#", {3}}, Case{u"#b#", {2}}}) {
    for (int32_t relation : {0, 1}) {
      EXPECT_EQ(Search(*db, 0, c.condition, relation).records, c.records)
          << platform::Utf16ToUtf8(c.condition) << " relation " << relation;
    }
  }
}

TEST(FullText, DualPostingsAgreeWithBruteForceOnRandomCorpora) {
  std::mt19937 rng(20001002);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  for (int round = 0; round < 24; ++round) {
    std::vector<Positions> records(size_t(1 + pick(30)));
    for (Positions& positions : records) {
      positions.resize(size_t(pick(9)));
      for (std::u16string& units : positions) {
        units = std::u16string(1, char16_t(u'a' + pick(3)));
        if (pick(4) == 0) units.push_back(char16_t(u'a' + (units[0] - u'a' + 1 + pick(2)) % 3));
      }
    }
    TempDir dir;
    auto db = OpenBytes(dir, PostedFile(records, uint32_t(pick(3) * 1000)), "dual.vdb");
    ASSERT_TRUE(db->IsOpen());
    for (int k = 0; k < 60; ++k) {
      const std::u16string term = RandomTerm(pick, 2, 5);
      Records expected;
      for (size_t e = 0; e < records.size(); ++e) {
        if (BruteMatchPositions(term, records[e])) expected.push_back(int32_t(e));
      }
      ASSERT_EQ(Search(*db, 0, term).records, expected)
          << "term " << platform::Utf16ToUtf8(term) << " round " << round;
    }
  }
}

TEST(FullText, LongRecordsWithDualPostingsAgreeWithBruteForce) {
  // Anchored terms whose literals stand both among a record's first places and well past them.
  std::mt19937 rng(20001003);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  for (int round = 0; round < 12; ++round) {
    std::vector<Positions> records(size_t(1 + pick(40)));
    for (Positions& positions : records) {
      positions.resize(size_t(4 + pick(10)));
      for (std::u16string& units : positions) {
        units = std::u16string(1, char16_t(u'a' + pick(2)));
        if (pick(5) == 0) units.push_back(u'c');
      }
    }
    TempDir dir;
    auto db = OpenBytes(dir, PostedFile(records, uint32_t(pick(3) * 700)), "dual.vdb");
    ASSERT_TRUE(db->IsOpen());
    for (int k = 0; k < 60; ++k) {
      std::u16string term = u"#";
      const int len = 1 + pick(12);
      for (int i = 0; i < len; ++i) term.push_back(u"abc??"[pick(5)]);
      if (pick(2) == 0) term.push_back(u'*');
      if (pick(2) == 0) term.push_back(u'#');
      Records expected;
      for (size_t e = 0; e < records.size(); ++e) {
        if (BruteMatchPositions(term, records[e])) expected.push_back(int32_t(e));
      }
      ASSERT_EQ(Search(*db, 0, term).records, expected)
          << "term " << platform::Utf16ToUtf8(term) << " round " << round;
    }
  }
}

}  // namespace
