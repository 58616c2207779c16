// Every request type of the executor against a small dictionary-shaped database built with the
// writer. Expected documents are spelled out so that a changed mark or row shows at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/text.h"
#include "search/engine/engine_memory.h"
#include "search/engine/search_engine.h"
#include "search/engine/vdb_format.h"
#include "search/engine/writer/vdb_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vdb;
using vdbwriter::DatabaseBuilder;
using vdbwriter::TableBuilder;

// Numbers and paths are made as UTF-8 strings and then widened, as the engine and the expected
// documents use UTF-16.
std::u16string U(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }
std::u16string N(int64_t v) { return U(std::to_string(v)); }

// Table 0 "records", ten rows r = 0..9.
const char16_t* const kOrders[] = {u"1234", u"12", u"123", u"1245", u"21",
                                   u"2112", u"1",  u"12345", u"4512", u"12"};
// Odd records carry the keys that take part in the join: 8, 3, 5, 4464 and 3 for records 1, 3, 5,
// 7 and 9. The value 4464 is 70000 - 65536, chosen to meet the inner key 70000 in its low 16 bits.
// Even records carry 0, which no inner row has.
const int32_t kJoinKeys[] = {0, 8, 0, 3, 0, 5, 0, 4464, 0, 3};

// Builds five tables that the queries address by position: records 0, inner 1, primary 2,
// secondary 3, sounds 4. Columns are addressed the same way, so inserting a table or column before
// the end shifts the numbers in the query strings below. The values are chosen so that a hit list
// can be worked out from the record number.
void BuildDictionary(const std::string& path) {
  DatabaseBuilder db;
  TableBuilder& records = db.AddTable(u"records");
  records.AddColumn(u"entry", kStorageNumber, kIndexSorted);   // 0: r
  records.AddColumn(u"code", kStorageText, kIndexSorted);      // 1: 0-4e0r
  records.AddColumn(u"show", kStorageText);                    // 2: Sr, empty for r = 3
  records.AddColumn(u"page", kStorageNumber, kIndexSorted);    // 3: r / 3
  records.AddColumn(u"group", kStorageNumber, kIndexSorted);   // 4: r % 2
  records.AddColumn(u"order", kStorageText, kIndexFullText);   // 5: kOrders[r]
  records.AddColumn(u"markup", kStorageMarkup);                // 6: <b>r</b>
  records.AddColumn(u"image", kStorageBlob);                   // 7: r bytes of value r
  records.AddColumn(u"mark", kStorageChar, kIndexCode);        // 8: U+4E00 + r
  records.AddColumn(u"joinkey", kStorageNumber);               // 9: kJoinKeys[r]
  for (int32_t r = 0; r < 10; ++r) {
    records.AddRow();
    records.SetNumber(r, 0, r);
    records.SetText(r, 1, u"0-4e0" + N(r));
    // Record 3 is left without this text, and the expected documents show that an empty text
    // writes no field at all.
    if (r != 3) records.SetText(r, 2, u"S" + N(r));
    records.SetNumber(r, 3, r / 3);
    records.SetNumber(r, 4, r % 2);
    records.SetText(r, 5, kOrders[r]);
    records.SetText(r, 6, u"<b>" + N(r) + u"</b>");
    // Length and content both equal the record number: record 4 holds four bytes of 4, and record
    // 0 holds an empty blob, used for the case without an answer.
    records.SetBlob(r, 7, std::vector<uint8_t>(static_cast<size_t>(r), static_cast<uint8_t>(r)));
    records.SetChar(r, 8, static_cast<char16_t>(0x4E00 + r));
    records.SetNumber(r, 9, kJoinKeys[r]);
  }
  // Items are numbered from 0 in the order added. Their sizes of 5, 1 and 2 bytes cover odd and
  // even lengths in the blob answers.
  records.AddItem({1, 2, 3, 4, 5});
  records.AddItem({9});
  records.AddItem({7, 7});

  TableBuilder& inner = db.AddTable(u"inner");
  inner.AddColumn(u"key", kStorageNumber, kIndexSorted);
  inner.AddColumn(u"kind", kStorageNumber, kIndexSorted);
  inner.AddColumn(u"name", kStorageText, kIndexSorted);
  // The 3 occurs twice to show that a repeated inner key does not repeat an outer record. The
  // 70000 lies beyond 16 bits.
  const int32_t keys[] = {1, 3, 3, 5, 8, 70000};
  for (int32_t r = 0; r < 6; ++r) {
    inner.AddRow();
    inner.SetNumber(r, 0, keys[r]);
    // Kind 0 on the first row alone lets a filter on kind 1 remove key 1 and keep the other five
    // rows.
    inner.SetNumber(r, 1, r == 0 ? 0 : 1);
    inner.SetText(r, 2, u"n");
  }

  TableBuilder& primary = db.AddTable(u"primary");
  primary.AddColumn(u"head", kStorageChar, kIndexCode);
  primary.AddColumn(u"number", kStorageNumber, kIndexSorted);
  const char16_t heads[] = {u'\u7532', u'\u4E59', u'\u4E19'};
  const int32_t numbers[] = {5, 7, 5};
  for (int32_t r = 0; r < 3; ++r) {
    primary.AddRow();
    primary.SetChar(r, 0, heads[r]);
    primary.SetNumber(r, 1, numbers[r]);
  }

  TableBuilder& secondary = db.AddTable(u"secondary");
  secondary.AddColumn(u"key", kStorageText, kIndexSorted);
  secondary.AddColumn(u"row", kStorageNumber);
  secondary.AddColumn(u"hundreds", kStorageNumber);
  for (int32_t r = 0; r < 25; ++r) {
    secondary.AddRow();
    // The first 20 rows belong to primary record 0 and make two full pages of ten; the last five
    // belong to primary record 1 and must stay out of the other's results.
    secondary.SetText(r, 0, r < 20 ? u"\u75325" : u"\u4E597");
    secondary.SetNumber(r, 1, r);
    secondary.SetNumber(r, 2, r * 100);
  }

  TableBuilder& sounds = db.AddTable(u"sounds");
  sounds.AddColumn(u"sound", kStorageBlob);
  sounds.AddColumn(u"key", kStorageText, kIndexSorted);
  // The key ma4 is there twice, so a request that needs exactly one hit can be tested with two.
  const char16_t* const sound_keys[] = {u"ma1", u"ma2", u"ma3", u"ma4", u"ma4"};
  for (int32_t r = 0; r < 5; ++r) {
    sounds.AddRow();
    sounds.SetText(r, 1, sound_keys[r]);
  }
  // Row 2 gets no blob. Rows 0 and 1 hold 5 and 6 bytes, which round to the same number of 16-bit
  // units.
  sounds.SetBlob(0, 0, {1, 2, 3, 4, 5});
  sounds.SetBlob(1, 0, {1, 2, 3, 4, 5, 6});
  sounds.SetBlob(3, 0, {1});
  sounds.SetBlob(4, 0, {2});
  ASSERT_TRUE(db.WriteFile(path));
}

// One database and one engine serve every test of this suite. The tests send queries to the engine
// without loading a new configuration, so they do not depend on their order.
class Executor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array is needed, because mkdtemp puts the final name in place of the X
    // characters.
    char pattern[] = "/tmp/engine-executor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new std::string(pattern);
    BuildDictionary(*dir_ + "/dict.vdb");
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // LoadConfig reads it.
    std::ofstream(*dir_ + "/config.ini")
        << "[SYSTEM]\r\nDATABASE=2\r\n[DATABASE1]\r\nFILENAME=dict\r\nPOSITION=HD\r\n"
           "[DATABASE2]\r\nFILENAME=absent\r\nPOSITION=HD\r\n";
    // The absent second database reports through the message sink, never a dialog.
    auto previous = platform::SetMessageSink([](const platform::MessageRequest& m) {
      messages_->push_back(m.text);
      return platform::IDOK;
    });
    // The sink captures nothing and reads this pointer when it is called, so the list must exist
    // before LoadConfig can report anything.
    messages_ = new std::vector<std::u16string>;
    engine_ = new CSearchEngine;
    engine_->LoadConfig(*dir_ + "/config.ini");
    // Put back once the configuration is loaded, so later messages of other tests do not land in
    // this list.
    platform::SetMessageSink(previous);
  }
  static void TearDownTestSuite() {
    // The engine goes first because it holds the database opened from the directory that is
    // removed next. The path string must outlive that removal.
    delete engine_;
    fs::remove_all(*dir_);
    delete dir_;
    delete messages_;
  }

  // The document as text, "<none>" for no answer.
  static std::u16string Run(const std::u16string& query, int32_t* units = nullptr) {
    // ExecuteQuery has to return true even when there is no answer; refusals show up as a null
    // pointer with length 0, not as false. The caller can ask for the length in units, which
    // counts the terminator.
    std::unique_ptr<char16_t[]> answer;
    int32_t length = -1;
    EXPECT_TRUE(engine_->ExecuteQuery(query, &answer, &length));
    if (units != nullptr) *units = length;
    if (answer == nullptr) {
      EXPECT_EQ(length, 0);
      return u"<none>";
    }
    EXPECT_EQ(answer[length - 1], 0);
    return std::u16string(answer.get(), static_cast<size_t>(length - 1));
  }
  // The answer's bytes, for blob requests.
  static std::vector<uint8_t> Blob(const std::u16string& query) {
    std::unique_ptr<char16_t[]> answer;
    int32_t length = -1;
    EXPECT_TRUE(engine_->ExecuteQuery(query, &answer, &length));
    if (answer == nullptr) return {};
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(answer.get());
    // The length counts 16-bit units, so the byte count is twice that and includes the padding
    // after the blob.
    return std::vector<uint8_t>(bytes, bytes + 2 * static_cast<size_t>(length));
  }
  // The path combines the directory of config.ini with the stylesheet number of the request, so 3
  // gives Template/tmpl3.xsl.
  static std::u16string Stylesheet(int n) {
    return U(*dir_) + u"/Template/tmpl" + N(n) + u".xsl";
  }
  // Gives a marked word when the text is absent, so a missing element fails the comparison instead
  // of looking like an empty rest.
  static std::u16string After(const std::u16string& document, std::u16string_view mark) {
    const size_t at = document.find(mark);
    return at == std::u16string::npos ? u"<missing>" : document.substr(at + mark.size());
  }

  // gtest creates a new fixture object for each test, so what the suite shares has to be static.
  static std::string* dir_;
  static CSearchEngine* engine_;
  static std::vector<std::u16string>* messages_;
};
std::string* Executor::dir_ = nullptr;
CSearchEngine* Executor::engine_ = nullptr;
std::vector<std::u16string>* Executor::messages_ = nullptr;

// The record number and the result number are separate arguments: the first names the row in the
// table, the second its place among the hits, counted from 1.
std::u16string Row(int32_t record, int32_t result, const std::u16string& fields) {
  return u"<row no = \"" + N(record) + u"\" resultno = \"" + N(result) + u"\">" + fields +
         u"</row>";
}
// The number written is the column index plus one, so column 0 appears as field 1.
std::u16string Field(int no, const std::u16string& value) {
  return u"<field no=\"" + N(no) + u"\">" + value + u"</field>";
}

TEST_F(Executor, ConfigurationOpenedTheHardDiskDatabase) {
  // One message for two configured databases means that dict opened and absent did not. DATABASE1
  // in the file is database 0 in the engine and in the queries.
  ASSERT_EQ(messages_->size(), 1u);
  EXPECT_EQ(messages_->front(), u"Can't Open Database file");
  EXPECT_NE(engine_->Databases().OpenDatabase(0), nullptr);
}

TEST_F(Executor, GoldenHitsDocument) {
  int32_t units = 0;
  // The fields are user, type, database, table, column, field mask, relation, stylesheet, start,
  // number, scope, aux and condition. Group 1 holds records 1, 3, 5, 7 and 9; start 1 and number 2
  // pick 3 and 5. Mask 7 sets bits 0 to 2, which gives fields 1 to 3, and record 3 lacks field 3
  // because its text is empty.
  const std::u16string document = Run(u"1,2,0,0,4,7,0,3,1,2,0,0,1", &units);
  const std::u16string expected =
      u"<?xml version = \"1.0\" encoding = \"UTF-16\"?>\r\n<?xml:stylesheet href = \"" +
      Stylesheet(3) +
      u"\" type = \"text/xsl\" ?> <data src = \"\" > <request><userid>1</userid> "
      u"<type>2</type> <db>0</db> <table>0</table> <column>4</column> <relation>0</relation> "
      u"<start>1</start> <startplus>2</startplus> <number>2</number> <length>5</length> "
      u"<scope>0</scope> <aux>0</aux> <condition>1</condition> </request><page><prev/><next/>"
      u"</page>" +
      Row(3, 2, Field(1, u"3") + Field(2, u"0-4e03")) +
      Row(5, 3, Field(1, u"5") + Field(2, u"0-4e05") + Field(3, u"S5")) + u"</data>";
  EXPECT_EQ(document, expected);
  EXPECT_EQ(units, static_cast<int32_t>(expected.size()) + 1);
  // Type 100 must give the same document as type 2 except for the echoed type. The 8 replaced
  // units are the length of the searched mark.
  EXPECT_EQ(Run(u"1,100,0,0,4,7,0,3,1,2,0,0,1"),
            [&] {
              std::u16string again = expected;
              again.replace(again.find(u"<type>2<"), 8, u"<type>100<");
              return again;
            }());
}

TEST_F(Executor, RecordRequestWritesEveryFieldForm) {
  // Here start is the record number itself: 7 selects record 7, while the echo is rewritten to
  // start 0 and number 1. The mask 8388607 has its low 23 bits set and so covers all ten columns.
  // The markup column appears without a field element around it, and the blob column is left out,
  // so field 8 is absent.
  const std::u16string document = Run(u"1,3,0,0,1,8388607,0,0,7,1,0,0,0");
  EXPECT_NE(document.find(u"<start>0</start> <startplus>1</startplus> <number>1</number> "
                          u"<length>1</length> "),
            std::u16string::npos);
  EXPECT_EQ(After(document, u"</page>"),
            Row(7, 1,
                Field(1, u"7") + Field(2, u"0-4e07") + Field(3, u"S7") + Field(4, u"2") +
                    Field(5, u"1") + Field(6, u"12345") + u"<b>7</b>" + Field(9, u"\u4E07") +
                    Field(10, u"4464")) +
                u"</data>");
  // A record beyond the table still gives its row, without fields.
  EXPECT_EQ(After(Run(u"1,101,0,0,1,8388607,0,0,99,1,0,0,0"), u"</page>"),
            Row(99, 1, u"") + u"</data>");
}

TEST_F(Executor, SecondColumnFilterAndPackages) {
  // group = 1 (rows 1 3 5 7 9) and page = 1 (rows 3 4 5).
  EXPECT_EQ(After(Run(u"1,4,0,0,4,1,0,0,0,10,3,1,1"), u"</page>"),
            Row(3, 1, Field(1, u"3")) + Row(5, 2, Field(1, u"5")) + u"</data>");
  // Type 504 is the search of type 4 with its rows in packages. Both hits fit in one.
  EXPECT_EQ(After(Run(u"1,504,0,0,4,1,0,0,0,10,3,1,1"), u"</page>"),
            u"<package>" + Row(3, 1, Field(1, u"3")) + Row(5, 2, Field(1, u"5")) +
                u"</package></data>");
  // Type 502 packages the plain search of type 2. Its five hits come as three and two, and the
  // result numbers run on.
  EXPECT_EQ(After(Run(u"1,502,0,0,4,1,0,0,0,10,0,0,1"), u"</page>"),
            u"<package>" + Row(1, 1, Field(1, u"1")) + Row(3, 2, Field(1, u"3")) +
                Row(5, 3, Field(1, u"5")) + u"</package><package>" + Row(7, 4, Field(1, u"7")) +
                Row(9, 5, Field(1, u"9")) + u"</package></data>");
  // A second column the table does not have finds nothing.
  EXPECT_NE(Run(u"1,4,0,0,4,1,0,0,0,10,77,1,1").find(u"<length>0</length>"), std::u16string::npos);
}

TEST_F(Executor, FullTextAndTextLength8) {
  // The pattern matches texts that begin with 12. Records 5 (2112) and 8 (4512) contain 12 further
  // in and stay out.
  EXPECT_EQ(After(Run(u"1,2,0,0,5,1,0,0,0,10,0,0,#12*#"), u"</page>"),
            Row(0, 1, Field(1, u"0")) + Row(1, 2, Field(1, u"1")) + Row(2, 3, Field(1, u"2")) +
                Row(3, 4, Field(1, u"3")) + Row(7, 5, Field(1, u"7")) +
                Row(9, 6, Field(1, u"9")) + u"</data>");
  // Of the six hits, type 302 keeps those whose text is four units, or 8 bytes, long: 1234 and
  // 1245. The texts 12, 123 and 12345 drop out, and the remaining hits are numbered afresh.
  EXPECT_EQ(After(Run(u"1,302,0,0,5,1,0,0,0,10,0,0,#12*#"), u"</page>"),
            Row(0, 1, Field(1, u"0")) + Row(3, 2, Field(1, u"3")) + u"</data>");
}

TEST_F(Executor, BlobAnswers) {
  // Item 1 of the item list: one byte, handed out as two units.
  EXPECT_EQ(Blob(u"1,1,0,0,0,0,0,0,1,0,0,0,"), (std::vector<uint8_t>{9, 0, 0, 0}));
  // A blob is rounded up to whole 16-bit units and followed by one zero unit: 5 bytes take 3 units
  // plus 1, or 8 bytes in total, and 2 bytes take 1 plus 1, or 4.
  EXPECT_EQ(Blob(u"1,1,0,0,0,0,0,0,0,0,0,0,"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(Blob(u"1,1,0,0,0,0,0,0,2,0,0,0,"), (std::vector<uint8_t>{7, 7, 0, 0}));
  // Items run from 0 to 2, so 3 and -1 lie just outside the list and give no answer.
  EXPECT_TRUE(Blob(u"1,1,0,0,0,0,0,0,3,0,0,0,").empty());
  EXPECT_TRUE(Blob(u"1,1,0,0,0,0,0,0,-1,0,0,0,").empty());
  // Type 6: exactly one hit, blob of column 0; 5 and 6 bytes both give 4 units.
  EXPECT_EQ(Blob(u"1,6,0,4,1,1,0,0,9,1,0,0,ma1"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  // Start is 9 although there is a single hit, so type 6 does not use it to choose a record.
  EXPECT_EQ(Blob(u"1,6,0,4,1,1,0,0,9,1,0,0,ma2"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(Run(u"1,6,0,4,1,1,0,0,9,1,0,0,ma3"), u"<none>");  // empty blob
  EXPECT_EQ(Run(u"1,6,0,4,1,1,0,0,9,1,0,0,ma4"), u"<none>");  // two hits
  EXPECT_EQ(Run(u"1,6,0,4,1,1,0,0,9,1,0,0,zz"), u"<none>");   // no hit
  // Type 10000: the column is the single bit of FieldMask, the record is start.
  EXPECT_EQ(Blob(u"1,10000,0,0,0,128,0,0,4,0,0,0,"), (std::vector<uint8_t>{4, 4, 4, 4, 0, 0}));
  // 192 is 128 + 64: with two bits set, the mask names no single column.
  EXPECT_EQ(Run(u"1,10000,0,0,0,192,0,0,4,0,0,0,"), u"<none>");
  EXPECT_EQ(Run(u"1,10000,0,0,0,2,0,0,4,0,0,0,"), u"<none>");  // not a blob column
  EXPECT_EQ(Run(u"1,10000,0,0,0,128,0,0,0,0,0,0,"), u"<none>");  // record 0's blob is empty
  EXPECT_EQ(Run(u"1,10000,0,0,0,128,0,0,-1,0,0,0,"), u"<none>");
  // Type 20000 combines both ideas: the condition must find exactly one record, and the mask must
  // have exactly one bit, which names the blob column. A mask of 3 fails the second rule and the
  // doubled key ma4 the first.
  EXPECT_EQ(Blob(u"1,20000,0,4,1,1,0,0,0,0,0,0,ma1"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(Run(u"1,20000,0,4,1,3,0,0,0,0,0,0,ma1"), u"<none>");
  EXPECT_EQ(Run(u"1,20000,0,4,1,1,0,0,0,0,0,0,ma4"), u"<none>");
}

TEST_F(Executor, TheAnswerSaysWhetherItIsABlobOrADocument) {
  using Answer = CSearchEngine::Answer;
  struct Case {
    const char16_t* query;
    Answer kind;
  };
  // A blob type alone does not settle the kind. A bad database (9), table (9) or column (40) turns
  // the answer into a document, while a valid request without a hit has no answer at all.
  const Case cases[] = {
      {u"1,1,0,0,0,0,0,0,1,0,0,0,", Answer::kBlob},
      {u"1,6,0,4,1,1,0,0,9,1,0,0,ma1", Answer::kBlob},
      {u"1,10000,0,0,0,128,0,0,4,0,0,0,", Answer::kBlob},
      // Blob requests that are not valid are answered with the empty document.
      {u"1,1,9,0,0,0,0,0,1,0,0,0,", Answer::kDocument},
      {u"1,6,0,9,1,1,0,0,9,1,0,0,ma1", Answer::kDocument},
      {u"1,20000,0,4,40,1,0,0,0,0,0,0,ma1", Answer::kDocument},
      {u"1,2,0,0,4,1,0,0,0,3,0,0,1", Answer::kDocument},
      {u"1,6,0,4,1,1,0,0,9,1,0,0,zz", Answer::kNone},
  };
  for (const Case& c : cases) {
    std::unique_ptr<char16_t[]> answer;
    int32_t length = -1;
    // Set to a value that the document and empty cases do not expect, so these fail if the call
    // leaves it untouched.
    Answer kind = Answer::kBlob;
    EXPECT_TRUE(engine_->ExecuteQuery(c.query, &answer, &length, &kind));
    EXPECT_EQ(kind, c.kind) << platform::Utf16ToUtf8(c.query);
    // The kind and the pointer must agree: a null answer goes with kNone and with no other kind.
    EXPECT_EQ(answer != nullptr, c.kind != Answer::kNone);
  }
}

TEST_F(Executor, UnknownTypesAndInvalidRequests) {
  // A well-formed request of an unknown type gets no answer, not even the empty document.
  for (const char16_t* type : {u"0", u"5", u"7", u"99", u"-2", u"303"}) {
    EXPECT_EQ(Run(u"1," + std::u16string(type) + u",0,0,4,1,0,0,0,3,0,0,1"), u"<none>") << platform::Utf16ToUtf8(type);
  }
  struct Case {
    const char16_t* query;
  };
  // The last query has the unknown type 5 but also the column -1, and it gets the empty document.
  // The request is therefore checked for validity before its type is looked at. Column 10 is the
  // first beyond the ten of table 0, and table 5 the first beyond the five.
  for (const char16_t* query :
       {u"1,2,1,0,4,1,0,0,0,3,0,0,1",    // database configured but not opened
        u"1,2,2,0,4,1,0,0,0,3,0,0,1",    // database not configured
        u"1,2,-1,0,4,1,0,0,0,3,0,0,1", u"1,2,0,5,4,1,0,0,0,3,0,0,1",
        u"1,2,0,-1,4,1,0,0,0,3,0,0,1", u"1,2,0,0,10,1,0,0,0,3,0,0,1",
        u"1,2,0,0,-1,1,0,0,0,3,0,0,1", u"1,5,0,0,-1,1,0,0,0,3,0,0,1"}) {
    const std::u16string document = Run(query);
    EXPECT_EQ(After(document, u"</condition> "), u"</request></data>") << platform::Utf16ToUtf8(query);
    EXPECT_NE(document.find(Stylesheet(0)), std::u16string::npos);
  }
}

TEST_F(Executor, IdeographicSpaceSearchesAsABlank) {
  // The condition reaches the index with a blank (no such code) and is echoed with U+3000.
  const std::u16string document = Run(u"1,2,0,0,1,1,0,0,0,3,0,0,0-4e0\u30001");
  EXPECT_NE(document.find(u"<condition>0-4e0\u30001</condition> "), std::u16string::npos);
  EXPECT_NE(document.find(u"<length>0</length>"), std::u16string::npos);
}

TEST_F(Executor, PageDocument) {
  // In a type 102 request, start is the value looked for, not a position. Section 1 holds the
  // record whose entry is 1, and section 2 holds the records of group 1. The echoed length of 5
  // counts the second set.
  const std::u16string document = Run(u"1,102,0,0,2,1,4,0,1,3,0,0,x");
  EXPECT_NE(document.find(u"<column>2</column> <relation>4</relation> <start>1</start> "
                          u"<startplus>2</startplus> <number>3</number> <length>5</length> "),
            std::u16string::npos);
  EXPECT_NE(document.find(u"<condition>x</condition> </request><section1>"), std::u16string::npos);
  std::u16string section2;
  for (int32_t r : {1, 3, 5, 7, 9}) {
    // Maps the odd records to consecutive results: 1 / 2 + 1 = 1, 3 / 2 + 1 = 2, up to 9 / 2 + 1 =
    // 5.
    const int32_t result = r / 2 + 1;
    // Fields 1, 2 and 4 appear although the request's mask is 1, so section 2 does not take its
    // fields from that mask.
    section2 += Row(r, result, Field(1, N(r)) + Field(2, u"0-4e0" + N(r)) + Field(4, N(r / 3)));
  }
  EXPECT_EQ(After(document, u"</request>"),
            u"<section1>" + Row(1, 1, Field(3, u"S1")) + u"</section1><section2>" + section2 +
                u"</section2></data>");
  // Number 0 writes no row in section 1.
  EXPECT_EQ(After(Run(u"1,102,0,0,2,1,4,0,1,0,0,0,x"), u"</request>"),
            u"<section1></section1><section2>" + section2 + u"</section2></data>");
  // No record with entry 11: section 1 stays empty, and so does section 2 (no group 11).
  EXPECT_EQ(After(Run(u"1,102,0,0,2,1,0,0,11,3,0,0,x"), u"</request>"),
            u"<section1></section1><section2></section2></data>");
}

TEST_F(Executor, JoinKeepsOuterHitsWithAnInnerKeyInKeyOrder) {
  // Outer: group 1 (rows 1 3 5 7 9), keys from column 9: 8 3 5 4464 3. Inner: name n and kind 1,
  // keys 3 3 5 8 70000 (whose low 16 bits are 4464).
  const std::u16string document = Run(u"1,200,0,0,4,1,0,0,0,10,0,2,1,9,0,4,0,1,2,1,1,n");
  // The last part of the query holds ten values: outer condition, outer key column, inner key
  // column, then type, database, table, column, scope, aux and condition of the inner request. The
  // echo shows the outer condition alone, and aux, sent as 2, comes back as the outer key column
  // 9.
  EXPECT_NE(document.find(u"<length>5</length> <scope>0</scope> <aux>9</aux> "
                          u"<condition>1</condition> "),
            std::u16string::npos);
  // Rows follow the order of the keys, not of the records: key 3 gives records 3 and 9, key 5
  // record 5, key 8 record 1 and key 4464 record 7. Equal keys keep record order, and the doubled
  // inner key 3 yields each record once.
  EXPECT_EQ(After(document, u"</page>"),
            Row(3, 1, Field(1, u"3")) + Row(9, 2, Field(1, u"9")) + Row(5, 3, Field(1, u"5")) +
                Row(1, 4, Field(1, u"1")) + Row(7, 5, Field(1, u"7")) + u"</data>");
  // Keys that are not numbers drop their records instead of leaving the outer set unfiltered.
  const std::u16string text_keys = Run(u"1,200,0,0,4,1,0,0,0,10,0,2,1,2,0,4,0,1,2,1,1,n");
  // Column 2 holds texts such as S1, so no outer record has a usable key and the result is empty.
  EXPECT_NE(text_keys.find(u"<length>0</length>"), std::u16string::npos);
  EXPECT_EQ(After(text_keys, u"</page>"), u"</data>");
  // Inner key column beyond the inner table: no inner keys, nothing joins.
  EXPECT_NE(Run(u"1,200,0,0,4,1,0,0,0,10,0,2,1,9,7,4,0,1,2,1,1,n").find(u"<length>0</length>"),
            std::u16string::npos);
}

TEST_F(Executor, JoinRefusals) {
  // Not ten fields: no answer at all.
  EXPECT_EQ(Run(u"1,200,0,0,4,1,0,0,0,10,0,2,1,9,0,4,0,1,2,1,1"), u"<none>");
  // The condition holds one value instead of ten, so the inner request cannot be read at all.
  EXPECT_EQ(Run(u"1,200,0,0,4,1,0,0,0,10,0,2,1"), u"<none>");
  // Inner not of type 4, inner invalid, or aux not 2: the empty document of the outer request.
  for (const char16_t* query : {u"1,200,0,0,4,1,0,0,0,10,0,2,1,9,0,2,0,1,2,1,1,n",
                                u"1,200,0,0,4,1,0,0,0,10,0,2,1,9,0,4,0,9,2,1,1,n",
                                u"1,200,0,0,4,1,0,0,0,10,0,3,1,9,0,4,0,1,2,1,1,n"}) {
    const std::u16string document = Run(query);
    // Once the ten values are read, a refusal does produce a document. It echoes just the outer
    // condition, so the split happened before the request was rejected.
    EXPECT_EQ(After(document, u"<condition>1</condition> "), u"</request></data>")
        << platform::Utf16ToUtf8(query);
  }
}

TEST_F(Executor, TwoLevelPage) {
  // The heading row of section 1 for primary record 0. Where a case expects it, the offset into
  // the secondary hits is 0.
  const std::u16string primary_row =
      Row(0, 1, Field(1, u"\u7532") + Field(2, u"5"));
  // Rows of the secondary hits for record 0. Result numbers equal the record number plus one
  // because these hits start at record 0, and field 2 is absent because that column is not shown.
  auto secondary = [](int32_t from, int32_t to) {
    std::u16string rows;
    for (int32_t r = from; r <= to; ++r) {
      rows += Row(r, r + 1, Field(1, U(platform::Utf16ToUtf8(u"\u75325"))) + Field(3, N(r * 100)));
    }
    return rows;
  };
  struct Case {
    std::u16string query;
    std::u16string echo;  // number, length and scope as echoed
    std::u16string tail;
  };
  // Number is an offset into the secondary hits of the chosen primary record, not a row count.
  // Offset 15 of 20 leaves rows 15 to 19. In the echo, length is the count of primary hits and
  // scope the count of secondary hits. An offset of 25 is cut to 20 by type 300, which leaves an
  // empty page, but to 10 by type 301, which goes back to the start of the last page of ten.
  const Case cases[] = {
      // Type 300: primary hits of number 5 are records 0 and 2; 20 secondary hits, number 25.
      {u"1,300,0,2,1,3,0,0,0,25,3,0,5",
       u"<number>20</number> <length>2</length> <scope>20</scope> ",
       u"<page><prev/><next/></page><section1></section1><section2></section2></data>"},
      // Type 301 with the same counts: the last full page, hits 11-20.
      {u"1,301,0,2,1,3,0,0,0,25,3,0,0",
       u"<number>10</number> <length>1</length> <scope>20</scope> ",
       u"<page><prev/></page><section1></section1><section2>" + secondary(10, 19) +
           u"</section2></data>"},
      {u"1,301,0,2,1,3,0,0,0,0,3,0,0",
       u"<number>0</number> <length>1</length> <scope>20</scope> ",
       u"<page><next/></page><section1>" + primary_row + u"</section1><section2>" +
           secondary(0, 9) + u"</section2></data>"},
      {u"1,300,0,2,1,3,0,0,0,15,3,0,5",
       u"<number>15</number> <length>2</length> <scope>20</scope> ",
       u"<page><prev/><next/></page><section1></section1><section2>" + secondary(15, 19) +
           u"</section2></data>"},
      // Record 2 names no secondary hits; type 301 then stays on the first page (t = 0).
      {u"1,301,0,2,1,3,0,0,0,5,3,0,2",
       u"<number>0</number> <length>1</length> <scope>0</scope> ",
       u"<page></page><section1>" + Row(2, 1, Field(1, u"\u4E19") + Field(2, u"5")) +
           u"</section1><section2></section2></data>"},
      // A primary row that does not read as character + number has no secondary hits.
      {u"1,301,0,2,1,2,0,0,0,0,3,0,0",
       u"<number>0</number> <length>1</length> <scope>0</scope> ",
       u"<page></page><section1>" + Row(0, 1, Field(2, u"5")) +
           u"</section1><section2></section2></data>"},
  };
  for (const Case& c : cases) {
    const std::u16string document = Run(c.query);
    EXPECT_NE(document.find(c.echo), std::u16string::npos) << platform::Utf16ToUtf8(c.query);
    EXPECT_EQ(After(document, u"</request>"), c.tail) << platform::Utf16ToUtf8(c.query);
  }
  // Start not below the primary count: the empty document.
  EXPECT_EQ(After(Run(u"1,300,0,2,1,3,0,0,2,25,3,0,5"), u"</condition> "), u"</request></data>");
  EXPECT_EQ(After(Run(u"1,301,0,2,1,3,0,0,-1,25,3,0,0"), u"</condition> "), u"</request></data>");
}

TEST_F(Executor, DirectOperationsForTheLocalRoad) {
  // Database and table keep their default of 0, the dictionary opened by the fixture and its
  // records table.
  QueryRequest request;
  request.column = 1;
  request.condition = u"0-4e04";
  request.FieldMask = 98323;
  request.number = 3;
  CRecordNumberSet hits;
  EXPECT_TRUE(engine_->Search(request, &hits));
  ASSERT_EQ(hits.GetCount(), 1);
  EXPECT_EQ(hits.GetAt(0), 4);
  CVelString text;
  engine_->WriteResultDocument(request, hits, &text);
  // No stylesheet number is parsed on this path, so the reference stays empty unless the caller
  // fills the field.
  EXPECT_NE(text.view().find(u"<?xml:stylesheet href = \"\" type = \"text/xsl\" ?> "),
            std::u16string::npos);
  // Radical and residual strokes: a range search by the condition's two code units.
  request.column = 3;
  request.condition = std::u16string{char16_t{1}, char16_t{2}};
  CRecordNumberSet range;
  EXPECT_TRUE(engine_->RangeSearch(request, &range));
  // The bounds are the values 1 and 2 of the code units, not the digits, and both are included.
  // Pages 1 and 2 hold records 3 to 8, which makes six.
  EXPECT_EQ(range.GetCount(), 6);
  // A database that is not open finds nothing and writes nothing.
  request.db = 1;
  CRecordNumberSet none;
  EXPECT_FALSE(engine_->Search(request, &none));
  EXPECT_EQ(none.GetCount(), 0);
  // The old text must be gone even though the call fails, so a caller cannot mistake earlier
  // fields for those of this row.
  CVelString fields(u"old");
  EXPECT_FALSE(engine_->WriteRowFields(request, 0, &fields));
  EXPECT_EQ(fields.GetLength(), 0);
}

TEST_F(Executor, RunningOutOfMemoryMidRequestFails) {
  bool failed = false;
  // Each pass allows one more allocation, which moves the failure deeper into a request that makes
  // two searches and writes two sections.
  for (int64_t limit = 0; limit < 200; ++limit) {
    std::unique_ptr<char16_t[]> answer;
    int32_t length = -1;
    SetEngineAllocationLimitForTesting(limit);
    const bool ok = engine_->ExecuteQuery(u"1,102,0,0,2,1,4,0,1,3,0,0,x", &answer, &length);
    // The engine is shared with the other tests, so the limit is lifted before an assertion can
    // leave the function.
    SetEngineAllocationLimitForTesting(-1);
    if (ok) {
      ASSERT_NE(answer, nullptr);
      break;
    }
    // A failed pass must hand out nothing, not even the part of the document finished before
    // memory ran out.
    failed = true;
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(length, 0);
  }
  EXPECT_TRUE(failed);
  // The engine serves normally afterwards.
  EXPECT_NE(Run(u"1,2,0,0,4,7,0,3,1,2,0,0,1").find(u"<length>5</length>"), std::u16string::npos);
}

}  // namespace
