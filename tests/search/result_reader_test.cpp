/*
 * Exercises the readers that pull counts, rows and fields out of a result document by scanning its
 * text, and the helpers that recode a field's value as hex digits or a single unit. Documents come
 * from MakeDoc, so a test controls each row's record number, result number and fields. Many cases
 * put a near match beside the right one, or cut the text short, to show that a reader reports
 * nothing rather than a wrong value.
 */
#include "search/result_reader.h"

#include <gtest/gtest.h>

#include "doc_builder.h"

using namespace velsearch;
using velsearch_test::MakeDoc;
using velsearch_test::Row;

namespace {

TEST(ResultCounts, ReadsTheEchoedCountsAndRefusesWhatIsNoCount) {
  struct Case {
    std::u16string text;
    int32_t want;
  } cases[] = {
      {u"42", 42},          {u"0", 0},           {u"", 0},
      {u"  -7", -7},        {u"+12abc", 12},     {u"2147483647", 2147483647},
      {u"2147483648", 0},   {u"99999999999", 0},  // eleven units: no count at all
      {u"-2147483649", 0},
  };
  // The same text goes into both the length and the number, so the two parsers are held to one set
  // of rules: leading blanks and a sign are accepted, trailing letters are ignored, and anything
  // outside 32 bits gives 0.
  for (const Case& c : cases) {
    std::u16string doc = MakeDoc({}, c.text, c.text);
    EXPECT_EQ(ParseResultLength(doc), c.want) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(ParseResultNumber(doc), c.want);
  }
  EXPECT_EQ(ParseResultLength(u""), 0);
  EXPECT_EQ(ParseResultLength(u"<length>12"), 0);         // never closed
  EXPECT_EQ(ParseResultLength(u"<length>1\0" u"2</length>"), 0);  // the NUL ends the text first
}

TEST(FieldByResultNo, FindsTheExactRowAndItsRecordNumber) {
  // The result numbers 1, 10 and 100 begin alike, so a search that compared only the leading
  // digits could land on the wrong row.
  std::u16string doc = MakeDoc({{7, 1, {{1, u"one"}}},
                                {1234567, 10, {{1, u"ten"}, {16, u"ma3"}}},
                                {9, 100, {{1, u"hundred"}}}});
  FieldHit hit = FindFieldByResultNo(doc, 10, 1);
  ASSERT_TRUE(hit.field_found);
  EXPECT_EQ(hit.value, u"ten");
  EXPECT_EQ(hit.record_no, 1234567);  // seven digits still lie within the step back
  hit = FindFieldByResultNo(doc, 1, 1);
  EXPECT_EQ(hit.value, u"one");
  EXPECT_EQ(hit.record_no, 7);
  hit = FindFieldByResultNo(doc, 100, 1);
  EXPECT_EQ(hit.value, u"hundred");
  EXPECT_FALSE(FindFieldByResultNo(doc, 2, 1).row_found);
}

TEST(FieldByResultNo, MissingFieldStillNamesTheRow) {
  // Field 16 exists only in the next row: it must not be taken for this one.
  std::u16string doc = MakeDoc({{5, 1, {{1, u"a"}}}, {6, 2, {{16, u"b"}}}});
  FieldHit hit = FindFieldByResultNo(doc, 1, 16);
  EXPECT_TRUE(hit.row_found);
  EXPECT_EQ(hit.record_no, 5);
  EXPECT_FALSE(hit.field_found);
  // A field number of -1 matches nothing, even in a row that exists.
  EXPECT_FALSE(FindFieldByResultNo(doc, 1, -1).field_found);
  // An empty field is a value.
  hit = FindFieldByResultNo(MakeDoc({{5, 1, {{3, u""}}}}), 1, 3);
  EXPECT_TRUE(hit.field_found);
  EXPECT_TRUE(hit.value.empty());
}

TEST(FieldByResultNo, RowsTooLongForTheStepBackAreNotMisread) {
  // An eight-digit record number puts the row's mark out of reach; the next row's mark must not
  // be read instead.
  std::u16string doc = MakeDoc({{12345678, 1, {{1, u"a"}}}, {3, 2, {{1, u"b"}}}});
  EXPECT_FALSE(FindFieldByResultNo(doc, 1, 1).row_found);
  EXPECT_EQ(FindFieldByResultNo(doc, 2, 1).record_no, 3);
}

TEST(FieldByResultNo, AnEchoedConditionCannotPoseAsARow) {
  // MakeDoc writes the condition unescaped and ahead of the real rows, so a plain search from the
  // start of the text would meet this row first, with the same result number as the real one.
  std::u16string fake = u"<row no = \"66\" resultno = \"1\"><field no=\"1\">forged</field></row>";
  std::u16string doc = MakeDoc({{5, 1, {{1, u"real"}}}}, u"1", u"3", fake);
  FieldHit hit = FindFieldByResultNo(doc, 1, 1);
  EXPECT_EQ(hit.value, u"real");
  EXPECT_EQ(hit.record_no, 5);
  EXPECT_EQ(FindFieldByRecordNo(doc, 66, 1).field_found, false);
  EXPECT_EQ(FirstFieldValue(doc, 1), u"real");
}

TEST(FieldByResultNo, TruncatedDocumentsFailCleanly) {
  std::u16string doc = MakeDoc({{5, 1, {{1, u"abc"}, {16, u"ma3"}}}});
  for (size_t n = 0; n < doc.size(); ++n) {
    std::u16string cut = doc.substr(0, n);  // own buffer, so ASan sees any read past its end
    FieldHit hit = FindFieldByResultNo(cut, 1, 16);
    FieldHit rec = FindFieldByRecordNo(cut, 5, 16);
    // The last 7 units are the closing </data>. A cut at size - 7 or later still holds the whole
    // row, so a miss is demanded only below that.
    if (n < doc.size() - 7) {  // everything up to "</row>" is needed
      EXPECT_FALSE(hit.field_found) << n;
      EXPECT_FALSE(rec.field_found) << n;
    }
    (void)ParseResultLength(cut);
    (void)FirstFieldValue(cut, 2);
  }
}

TEST(FieldByRecordNo, MatchesTheWholeRecordNumber) {
  // Record 12 stands first on purpose: matching 1 as a mere prefix would return "twelve".
  std::u16string doc = MakeDoc({{12, 1, {{1, u"twelve"}}}, {1, 2, {{1, u"one"}}}});
  EXPECT_EQ(FindFieldByRecordNo(doc, 1, 1).value, u"one");
  EXPECT_EQ(FindFieldByRecordNo(doc, 12, 1).value, u"twelve");
  EXPECT_FALSE(FindFieldByRecordNo(doc, 2, 1).row_found);
}

// The hex is lower case and unpadded, so U+00FF gives "ff". An empty radical reads as "0", and a
// radical of two units is refused.
TEST(RecodedValues, RadicalZhuYinAndUnicode) {
  std::string out;
  EXPECT_TRUE(RadicalHex(u"", &out));
  EXPECT_EQ(out, "0");
  EXPECT_TRUE(RadicalHex(u"\u4e00", &out));
  EXPECT_EQ(out, "4e00");
  EXPECT_TRUE(RadicalHex(u"\u00ff", &out));
  EXPECT_EQ(out, "ff");
  EXPECT_FALSE(RadicalHex(u"\u4e00\u4e01", &out));

  // Units are joined without separators, which works only while each has four digits. U+02CB gives
  // just three, so it has to be the last: what follows it is dropped. Six full units make 24
  // digits, the most accepted here.
  struct Case {
    std::u16string value;
    bool ok;
    std::string want;
  } zhuyin[] = {
      {u"\u3105\u311a\u02cb", true, "3105311a2cb"},
      {u"\u3105\u311a", true, "3105311a"},
      {u"\u02cb\u3105", true, "2cb"},  // a short unit ends the text
      {u"", true, ""},
      {u"\u3105\u3105\u3105\u3105\u3105\u3105", true, "310531053105310531053105"},
      {u"\u3105\u3105\u3105\u3105\u3105\u3105\u3105", false, ""},  // no room for a seventh
  };
  for (const Case& c : zhuyin) {
    std::string got = "unchanged";
    EXPECT_EQ(ZhuYinHex(c.value, &got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }

  EXPECT_EQ(FirstUnitOf(u"\u4e00"), 0x4e00);
  // A surrogate pair yields its high half, 0xd840, not the code point U+20000. The three-letter
  // text and the empty one both give 0.
  EXPECT_EQ(FirstUnitOf(std::u16string{char16_t(0xd840), char16_t(0xdc00)}), 0xd840);
  EXPECT_EQ(FirstUnitOf(u"abc"), 0);
  EXPECT_EQ(FirstUnitOf(u""), 0);
}

}  // namespace
