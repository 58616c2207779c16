#include "search/engine/query_request.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

struct Case {
  std::u16string text;
  int fields;
  bool complete;
};

TEST(QueryString, FieldCountsAndRefusals) {
  const std::u16string k1023(1023, u'u');
  const std::u16string k1024(1024, u'u');
  const Case cases[] = {
      {u"1,2,0,0,12,98323,0,0,0,3,0,0,#12*#", 13, true},
      {u"1,2,0,0,12,98323,0,0,0,3,0,0", 12, true},     // condition missing
      {u"1,2,0,0,12,98323,0,0,0,3,0,0,", 12, true},    // condition empty
      {u"1,2,0,0,12,98323,0,0,0,3,0", 11, false},      // eleven fields
      {u",2,0,0,12,98323,0,0,0,3,0,0,x", 0, false},    // empty user id reads nothing
      {u"", 0, false},
      {u"1,2,0,0,12,x,0,0,0,3,0,0,c", 5, false},
      {u"1, 2,\t0,\n0,+12,98323,0,0,-0,3,0,0,c", 13, true},  // white space and signs
      {u"1 ,2,0,0,12,98323,0,0,0,3,0,0,c", 13, true},  // the user id keeps its blank
      {u"1,2 ,0,0,12,98323,0,0,0,3,0,0,c", 2, false},  // a blank before a comma stops
      {u"1,+,0,0,12,98323,0,0,0,3,0,0,c", 1, false},
      // int32 overflow in any number is a failure, not a wrapped value
      {u"1,2,0,0,12,98323,0,0,2147483648,3,0,0,c", 8, false},
      {u"1,2,0,0,12,98323,0,0,-2147483649,3,0,0,c", 8, false},
      {u"1,2,0,0,12,98323,0,0,99999999999999999999,3,0,0,c", 8, false},
      {u"1,2,0,0,12,98323,0,0,2147483647,3,0,0,c", 13, true},
      // FieldMask takes the whole unsigned range, but not beyond
      {u"1,2,0,0,12,4294967296,0,0,0,3,0,0,c", 5, false},
      // user id and condition are bounded
      {k1023 + u",2,0,0,12,98323,0,0,0,3,0,0,c", 13, true},
      {k1024 + u",2,0,0,12,98323,0,0,0,3,0,0,c", 0, false},
      {u"1,2,0,0,12,98323,0,0,0,3,0,0," + k1023, 13, true},
      {u"1,2,0,0,12,98323,0,0,0,3,0,0," + k1024, 12, false},
      // only ASCII white space counts as white space
      {u"1,2,0,0,12,98323,0,0,\u30003,3,0,0,c", 8, false},
      {u"1,2,0,0,12,98323,0,0,\u00A03,3,0,0,c", 8, false},
      // the text ends at its first NUL
      {std::u16string(u"1,2,0,0,12,98323,0,0,0,3,0,0") + u'\0' + u",c", 12, true},
  };
  for (const Case& c : cases) {
    QueryRequest request;
    const QueryStringParse parsed = ParseQueryString(c.text, &request);
    const std::string shown = platform::Utf16ToUtf8(c.text.substr(0, 60));
    EXPECT_EQ(parsed.fields, c.fields) << shown;
    EXPECT_EQ(parsed.complete, c.complete) << shown;
  }
}

TEST(QueryString, FieldsLandInTheirMembers) {
  QueryRequest r;
  ASSERT_TRUE(ParseQueryString(u"u1,302,1,2,3,4294967295,7,8,-9,10,11,12,ab\u3000c d", &r).complete);
  EXPECT_EQ(r.userid, u"u1");
  EXPECT_EQ(r.type, 302);
  EXPECT_EQ(r.db, 1);
  EXPECT_EQ(r.table, 2);
  EXPECT_EQ(r.column, 3);
  EXPECT_EQ(r.FieldMask, 0xFFFFFFFFu);
  EXPECT_EQ(r.relation, 7);
  EXPECT_EQ(r.template_no, 8);
  EXPECT_EQ(r.start, -9);
  EXPECT_EQ(r.number, 10);
  EXPECT_EQ(r.scope, 11);
  EXPECT_EQ(r.aux, 12);
  // The condition runs to the first ASCII blank; an ideographic space is part of it.
  EXPECT_EQ(r.condition, u"ab\u3000c");

  QueryRequest negative_mask;
  ASSERT_TRUE(ParseQueryString(u"1,2,0,0,0,-1,0,0,0,3,0,0,x", &negative_mask).complete);
  EXPECT_EQ(negative_mask.FieldMask, 0xFFFFFFFFu);
}

TEST(QueryString, PartialParseKeepsWhatWasRead) {
  QueryRequest r;
  const QueryStringParse parsed = ParseQueryString(u"7,2,0,1,x", &r);
  EXPECT_EQ(parsed.fields, 4);
  EXPECT_EQ(r.userid, u"7");
  EXPECT_EQ(r.table, 1);
  EXPECT_EQ(r.column, 0);
}

TEST(JoinCondition, TenFieldsOrNothing) {
  struct JoinCase {
    std::u16string text;
    int fields;
  };
  const JoinCase cases[] = {
      {u"abc,1,2,4,0,0,3,5,6,x", 10},
      {u"abc,1,2,4,0,0,3,5,6", 9},
      {u"abc,1,2,4,0,0,3,5,6,", 9},
      {u",1,2,4,0,0,3,5,6,x", 0},
      {u"abc,1,2,4,0,0,3,5,99999999999,x", 8},
  };
  for (const JoinCase& c : cases) {
    JoinCondition join;
    EXPECT_EQ(ParseJoinCondition(c.text, &join), c.fields) << platform::Utf16ToUtf8(c.text);
  }
  JoinCondition join;
  ASSERT_EQ(ParseJoinCondition(u"a b,1,2,4,0,0,3,5,6,in ner", &join), 10);
  EXPECT_EQ(join.outer_condition, u"a b");
  EXPECT_EQ(join.inner_key, 2);
  EXPECT_EQ(join.aux, 6);
  EXPECT_EQ(join.inner_condition, u"in");
}

TEST(PrimaryRow, ReadsCharacterAndNumber) {
  char16_t c = 0;
  int32_t n = 0;
  EXPECT_TRUE(ScanPrimaryRow(u"<field no=\"1\">\u4E00</field><field no=\"2\">12</field>", &c, &n));
  EXPECT_EQ(c, u'\u4E00');
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(ScanPrimaryRow(u"<field no=\"1\">\u4E00</field><field no=\"2\">x</field>", &c, &n));
  EXPECT_FALSE(ScanPrimaryRow(u"<field no=\"2\">5</field>", &c, &n));
  EXPECT_FALSE(ScanPrimaryRow(u"", &c, &n));
  EXPECT_FALSE(ScanPrimaryRow(u"<field no=\"1\">", &c, &n));
}

}  // namespace
