// Result documents written without any database: the echo, page marks and row choice are fully
// determined by the request and the hit set (rows carry no fields when no database is open).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/text.h"
#include "search/engine/engine_memory.h"
#include "search/engine/search_engine.h"

namespace {

// Builds a set of consecutive record numbers, so a record's position in the set can be told apart
// from its number: Hits(10, 5) holds 10 to 14, and record 10 sits at position 0. A count of 0
// gives an empty set.
CRecordNumberSet Hits(int32_t first, int32_t count) {
  CRecordNumberSet set;
  for (int32_t i = 0; i < count; ++i) set.Push(first + i);
  return set;
}

// Sets the paging fields alone. The other fields keep their defaults, and the tests rely on these
// echoing as 0 (database, table, scope, aux).
QueryRequest Direct(int32_t start, int32_t number) {
  QueryRequest r;
  r.start = start;
  r.number = number;
  return r;
}

// A package of 0 selects the plain document; another value goes through WritePackagedDocument as
// the group size. The text is copied out because the view belongs to the local CVelString.
std::u16string Write(CSearchEngine& engine, const QueryRequest& request,
                     const CRecordNumberSet& set, int32_t package = 0) {
  CVelString text;
  if (package == 0) {
    engine.WriteResultDocument(request, set, &text);
  } else {
    engine.WritePackagedDocument(request, set, &text, package);
  }
  return std::u16string(text.view());
}

// Everything after "</request>".
std::u16string Tail(const std::u16string& document) {
  // The 10 skipped units are the length of "</request>". A missing mark gives a visible word,
  // since an empty tail is a legitimate result for a bare header.
  const size_t at = document.find(u"</request>");
  return at == std::u16string::npos ? u"<no request>" : document.substr(at + 10);
}

TEST(ResultDocument, GoldenStandardDocument) {
  CSearchEngine engine;
  QueryRequest r = Direct(0, 3);
  r.userid = u"1";
  r.type = 2;
  r.column = 12;
  r.relation = 4;
  r.scope = -1;
  r.aux = 7;
  r.condition = u" abc ";
  r.stylesheet = u"/dict/Template/tmpl0.xsl";
  // The echoed length is the size of the hit set (5), not the number asked for (3), and startplus
  // is start + 1. Rows carry the record number in no and the position plus one in resultno, so
  // record 10 at position 0 becomes result 1. Blanks at both ends of the condition appear as
  // U+3000.
  const std::u16string expected =
      u"<?xml version = \"1.0\" encoding = \"UTF-16\"?>\r\n"
      u"<?xml:stylesheet href = \"/dict/Template/tmpl0.xsl\" type = \"text/xsl\" ?> "
      u"<data src = \"\" > <request><userid>1</userid> <type>2</type> <db>0</db> "
      u"<table>0</table> <column>12</column> <relation>4</relation> <start>0</start> "
      u"<startplus>1</startplus> <number>3</number> <length>5</length> <scope>-1</scope> "
      u"<aux>7</aux> <condition>\u3000abc\u3000</condition> </request><page><next/></page>"
      u"<row no = \"10\" resultno = \"1\"></row><row no = \"11\" resultno = \"2\"></row>"
      u"<row no = \"12\" resultno = \"3\"></row></data>";
  EXPECT_EQ(Write(engine, r, Hits(10, 5)), expected);
  // The caller's request keeps its blanks.
  EXPECT_EQ(r.condition, u" abc ");
}

TEST(ResultDocument, PageMarksAndRowChoice) {
  CSearchEngine engine;
  struct Case {
    int32_t start;
    int32_t number;
    int32_t hits;
    std::u16string tail;
  };
  // The expected marks fit two tests: prev when start is not 0, next when start + number is below
  // the hit count. For 3, 3 and 5 hits the sum is 6, so there is no next; with 7 hits there is. A
  // start of -1 still gets both marks, as -1 + 3 = 2 is below 5, although it selects no row.
  const Case cases[] = {
      {3, 3, 5,
       u"<page><prev/></page><row no = \"3\" resultno = \"4\"></row>"
       u"<row no = \"4\" resultno = \"5\"></row></data>"},
      {5, 3, 5, u"<page><prev/></page></data>"},
      {0, 0, 5, u"<page><next/></page></data>"},
      {3, 3, 7,
       u"<page><prev/><next/></page><row no = \"3\" resultno = \"4\"></row>"
       u"<row no = \"4\" resultno = \"5\"></row><row no = \"5\" resultno = \"6\"></row></data>"},
      {0, 3, 0, u"<page></page></data>"},
      // A negative start is far beyond the hits as unsigned: no rows.
      {-1, 3, 5, u"<page><prev/><next/></page></data>"},
      // A negative number takes every remaining hit.
      {4, -1, 5, u"<page><prev/><next/></page><row no = \"4\" resultno = \"5\"></row></data>"},
  };
  for (const Case& c : cases) {
    const std::u16string document = Write(engine, Direct(c.start, c.number), Hits(0, c.hits));
    EXPECT_EQ(Tail(document), c.tail) << c.start << "/" << c.number << "/" << c.hits;
  }
}

TEST(ResultDocument, EchoFieldsInOrderAndLargeNumbersInFull) {
  CSearchEngine engine;
  CRecordNumberSet set;
  // Eight digits show that a record number is written without separators or shortening.
  set.Push(12345678);
  const std::u16string document = Write(engine, Direct(0, 1), set);
  EXPECT_NE(document.find(u"<start>0</start> <startplus>1</startplus> <number>1</number> "
                          u"<length>1</length> "),
            std::u16string::npos);
  EXPECT_NE(document.find(u"<row no = \"12345678\" resultno = \"1\"></row>"), std::u16string::npos);
  // Only the declaration ends a line.
  EXPECT_EQ(document.find(u'\n'), document.find(u"\r\n") + 1);
  // The second search starts just after the first line feed, so finding nothing proves that there
  // is exactly one. The next check shows that the text begins without a byte order mark, although
  // the declaration names UTF-16.
  EXPECT_EQ(document.find(u'\n', document.find(u'\n') + 1), std::u16string::npos);
  EXPECT_NE(document[0], 0xFEFF);
  // A start at the top of int32 echoes its successor wrapped, without overflow.
  const std::u16string top = Write(engine, Direct(INT32_MAX, 1), set);
  EXPECT_NE(top.find(u"<startplus>-2147483648</startplus>"), std::u16string::npos);
}

TEST(ResultDocument, PackagesGroupRowsAndNumbersContinue) {
  CSearchEngine engine;
  const std::u16string row = u"<row no = \"%\" resultno = \"%\"></row>";
  // Both ends are inclusive. Numbering results as i + 1 holds because the sets used here start at
  // record 0, which makes record number and position equal.
  auto rows = [](int32_t from, int32_t to) {
    std::u16string out;
    for (int32_t i = from; i <= to; ++i) {
      out += u"<row no = \"" + platform::Utf8ToUtf16(std::to_string(i)) + u"\" resultno = \"" +
             platform::Utf8ToUtf16(std::to_string(i + 1)) + u"\"></row>";
    }
    return out;
  };
  // Seven rows in groups of three give 3, 3 and 1, with the short last package still closed and
  // resultno running on across the borders.
  EXPECT_EQ(Tail(Write(engine, Direct(0, 10), Hits(0, 7), 3)),
            u"<page></page><package>" + rows(0, 2) + u"</package><package>" + rows(3, 5) +
                u"</package><package>" + rows(6, 6) + u"</package></data>");
  // Grouping counts from the first row written, not from the position in the set: positions 1 to 5
  // fill one package of five.
  EXPECT_EQ(Tail(Write(engine, Direct(1, 5), Hits(0, 6), 5)),
            u"<page><prev/></page><package>" + rows(1, 5) + u"</package></data>");
  // A start equal to the hit count leaves no rows, and then no empty package element is written.
  EXPECT_EQ(Tail(Write(engine, Direct(6, 5), Hits(0, 6), 5)), u"<page><prev/></page></data>");
}

TEST(ResultDocument, HeaderRowsAndEmptyDocument) {
  CSearchEngine engine;
  QueryRequest r = Direct(1, 2);
  r.condition = u"a b";
  CVelString header;
  engine.WriteDocumentHeader(r, Hits(0, 4), &header);
  // The header stops right after the request echo; page marks and rows are left to the calls that
  // follow it.
  EXPECT_EQ(Tail(std::u16string(header.view())), u"");
  EXPECT_NE(header.view().find(u"<length>4</length> <scope>0</scope> <aux>0</aux> "
                               u"<condition>a\u3000b</condition> </request>"),
            std::u16string::npos);

  // The old content must vanish, since WriteRows replaces its output rather than appending to it.
  // Positions 1 and 2 of records 20 to 23 are 21 and 22.
  CVelString rows(u"junk");
  engine.WriteRows(r, Hits(20, 4), &rows);
  EXPECT_EQ(std::u16string(rows.view()),
            u"<row no = \"21\" resultno = \"2\"></row><row no = \"22\" resultno = \"3\"></row>");

  std::unique_ptr<char16_t[]> answer;
  int32_t length = -1;
  engine.WriteEmptyDocument(r, &answer, &length);
  ASSERT_NE(answer, nullptr);
  // The reported length includes the terminating zero, so the text itself is one unit shorter.
  const std::u16string empty(answer.get(), static_cast<size_t>(length - 1));
  EXPECT_EQ(answer[length - 1], 0);
  // The empty document has neither page element nor rows, and its length echoes as 0 whatever
  // start and number ask for.
  EXPECT_EQ(Tail(empty), u"</data>");
  EXPECT_NE(empty.find(u"<length>0</length> "), std::u16string::npos);
  EXPECT_NE(empty.find(u"<condition>a\u3000b</condition> </request></data>"),
            std::u16string::npos);
  EXPECT_NE(empty.find(u"<?xml:stylesheet href = \"\" type = \"text/xsl\" ?> "),
            std::u16string::npos);

  CVelString nothing;
  // Both outputs still hold the previous document here, so these checks prove that an empty text
  // clears them besides returning false.
  EXPECT_FALSE(CSearchEngine::CopyDocumentOut(nothing, &answer, &length));
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(length, 0);
}

// Gives the position of the one set bit, or -1 when there are several or none: 0x80000000 is bit
// 31, while 3 has two bits. The unsigned suffix keeps the top bit out of signed range.
TEST(ResultDocument, SingleBitIndex) {
  EXPECT_EQ(CSearchEngine::SingleBitIndex(1), 0);
  EXPECT_EQ(CSearchEngine::SingleBitIndex(2), 1);
  EXPECT_EQ(CSearchEngine::SingleBitIndex(0x80000000u), 31);
  EXPECT_EQ(CSearchEngine::SingleBitIndex(3), -1);
  EXPECT_EQ(CSearchEngine::SingleBitIndex(0), -1);
}

std::u16string Execute(CSearchEngine& engine, std::u16string_view query, int32_t* length) {
  std::unique_ptr<char16_t[]> answer;
  *length = -1;
  EXPECT_TRUE(engine.ExecuteQuery(query, &answer, length));
  if (answer == nullptr) return u"<none>";
  EXPECT_EQ(answer[*length - 1], 0);
  return std::u16string(answer.get(), static_cast<size_t>(*length - 1));
}

TEST(ExecuteQuery, UnparsedAndInvalidRequestsGiveTheEmptyDocument) {
  CSearchEngine engine;  // no configuration: database 0 does not exist
  int32_t length;
  // Thirteen fields parse in full, so the stylesheet number 5 becomes a name, without a directory
  // as no configuration was loaded. The request then fails on its missing database, yet keeps its
  // echo.
  const std::u16string invalid = Execute(engine, u"1,2,0,0,12,98323,0,5,0,3,0,0,x\u3000y", &length);
  EXPECT_EQ(length, static_cast<int32_t>(invalid.size()) + 1);
  EXPECT_NE(invalid.find(u"href = \"tmpl5.xsl\""), std::u16string::npos);
  EXPECT_NE(invalid.find(u"<condition>x\u3000y</condition> </request></data>"),
            std::u16string::npos);

  // Fewer than twelve fields: the echo shows what was read and no stylesheet.
  const std::u16string eleven = Execute(engine, u"9,2,0,0,12,98323,0,5,0,3,0", &length);
  EXPECT_NE(eleven.find(u"href = \"\""), std::u16string::npos);
  EXPECT_NE(eleven.find(u"<userid>9</userid> <type>2</type> "), std::u16string::npos);
  EXPECT_NE(eleven.find(u"<number>3</number> <length>0</length> <scope>0</scope> "),
            std::u16string::npos);

  // A condition of 1024 units is refused as too long, which costs the request both its condition
  // and its stylesheet.
  const std::u16string overflow =
      Execute(engine, u"1,2,0,0,12,98323,0,0,0,3,0,0," + std::u16string(1024, u'c'), &length);
  EXPECT_NE(overflow.find(u"href = \"\""), std::u16string::npos);
  EXPECT_NE(overflow.find(u"<condition></condition> </request></data>"), std::u16string::npos);

  // A number beyond int32 stops the parse there: what came before is echoed, nothing after.
  const std::u16string wide = Execute(engine, u"<u&>,2,0,0,12,98323,0,0,4294967296,3,0,0,x", &length);
  EXPECT_NE(wide.find(u"href = \"\""), std::u16string::npos);
  EXPECT_NE(wide.find(u"<userid><u&></userid> "), std::u16string::npos);  // nothing is escaped
  EXPECT_NE(wide.find(u"<start>0</start> <startplus>1</startplus> <number>0</number> "),
            std::u16string::npos);
}

TEST(ExecuteQuery, RunningOutOfMemoryIsAFailureNotAnAnswer) {
  CSearchEngine engine;
  bool failed_once = false;
  // The limit rises by one each pass until the query succeeds, so the failure is met at successive
  // points of the request.
  for (int64_t limit = 0; limit < 50; ++limit) {
    std::unique_ptr<char16_t[]> answer;
    int32_t length = -1;
    SetEngineAllocationLimitForTesting(limit);
    const bool ok = engine.ExecuteQuery(u"1,2,0,0,12,98323,0,0,0,3,0,0,x", &answer, &length);
    // Lifted before the checks, because the limit would otherwise also hold for whatever runs
    // next, including after an early exit.
    SetEngineAllocationLimitForTesting(-1);
    if (!ok) {
      failed_once = true;
      EXPECT_EQ(answer, nullptr);
      EXPECT_EQ(length, 0);
    } else {
      ASSERT_NE(answer, nullptr);
      EXPECT_GT(length, 1);
      break;
    }
  }
  // Guards against a limit that has no effect: if the first pass already succeeded, the loop would
  // have tested nothing.
  EXPECT_TRUE(failed_once);
}

}  // namespace
