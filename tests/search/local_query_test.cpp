/*
 * Pins the exact strings and numbers that the local query helpers produce: comma-separated query
 * lines, lookup keys, decoded readings, the config path and the choice of image database. The
 * helpers are called directly with literals, with no dictionary folder or shared state, so the
 * tests can run in any order.
 */
#include "search/local_query.h"

#include <gtest/gtest.h>

using namespace velsearch;

namespace {

// Position matters in these lines. For the stroke queries the flag picks the fifth value (12 or 14
// by order, 7 or 10 by count) and, by order, whether a * follows the strokes; the third argument
// lands ninth and the fourth tenth.
TEST(QueryStrings, AreFormattedFieldForField) {
  EXPECT_EQ(RecordQuery(7), u"1,3,0,0,1,8388607,0,0,7,1,0,0,0");
  EXPECT_EQ(StrokeOrderQuery(u"1234", true, 3, 3), u"1,2,0,0,12,98323,0,0,3,3,0,0,#1234*#");
  EXPECT_EQ(StrokeOrderQuery(u"5", false, 0, 3), u"1,2,0,0,14,98323,0,0,0,3,0,0,#5*#");
  EXPECT_EQ(StrokeCountQuery(12, true, 6, 3), u"1,2,0,0,7,98323,0,0,6,3,0,0,12");
  EXPECT_EQ(StrokeCountQuery(-1, false, 0, 3), u"1,2,0,0,10,98323,0,0,0,3,0,0,-1");
  EXPECT_EQ(JapanVoiceQuery(u'\u4e00'), u"1,2,4,0,0,31,0,0,0,1,0,0,\u4e00");
  EXPECT_EQ(VoiceQuery(u"ma3"), u"1,6,3,0,1,1,0,0,9,1,0,0,ma3");
}

TEST(Keys, WordAndGlyphKeys) {
  EXPECT_EQ(WordKey(u'\u4e00'), u"0-4e00");
  EXPECT_EQ(WordKey(u'\u00e9'), u"0-00e9");
  struct Case {
    int32_t index;
    std::u16string key;
  } glyphs[] = {
      {0x4E00, u"0-4E00"}, {0xFFFF, u"0-FFFF"}, {0x10000, u"2-0000"}, {0x20000, u"2-10000"}, {0x2A6D6, u"2-1A6D6"},
  };
  // Above 0xFFFF the key holds the index less 0x10000, padded to four digits at least: 0x2A6D6
  // gives 1A6D6.
  for (const Case& c : glyphs) EXPECT_EQ(GlyphKey(c.index), c.key) << c.index;
}

TEST(Keys, JapanReadingConditionTrimsBlanksAndIdeographicSpaces) {
  EXPECT_EQ(JapanReadingCondition(u"\u3000abc "), u" abc ");
  EXPECT_EQ(JapanReadingCondition(u"a b"), u" a b ");
  EXPECT_EQ(JapanReadingCondition(u"  \u3000"), u"  ");
}

TEST(HexReading, DecodesGroupsAndRefusesTheRest) {
  EXPECT_EQ(DecodeHexReading("3105311A02cb"), std::u16string(u"\u3105\u311a\u02cb"));
  EXPECT_EQ(DecodeHexReading(""), std::u16string());
  EXPECT_EQ(DecodeHexReading(std::string(36, 'a')), std::u16string(9, u'\uaaaa'));
  const char* refused[] = {"31053", "310", "31g5", "0x31", " 310", "-310"};
  for (const char* r : refused) EXPECT_FALSE(DecodeHexReading(r).has_value()) << r;
  EXPECT_FALSE(DecodeHexReading(std::string(40, 'a')).has_value());
  // A zero group ends the text, as it would end a terminated one.
  EXPECT_EQ(DecodeHexReading("31050000311a"), std::u16string(u"\u3105"));
}

TEST(ConfigPath, DropsTheFileNamePart) {
  EXPECT_EQ(ConfigPathFor("/dict/"), "/dict/config.ini");
  EXPECT_EQ(ConfigPathFor("/dict"), "/config.ini");
  EXPECT_EQ(ConfigPathFor("dict/sub/x.exe"), "dict/sub/config.ini");
  EXPECT_EQ(ConfigPathFor(""), "config.ini");
}

// Both limits are inclusive for database 1, and a negative entry falls there too.
TEST(ImageDatabases, SplitAtTheFirstDiscLimits) {
  EXPECT_EQ(ImageDatabaseForEntry(14994), 1);
  EXPECT_EQ(ImageDatabaseForEntry(14995), 2);
  EXPECT_EQ(ImageDatabaseForEntry(-5), 1);
  EXPECT_EQ(ImageDatabaseForPage(593), 1);
  EXPECT_EQ(ImageDatabaseForPage(594), 2);
  EXPECT_EQ(DiscPrompt(2), u"請放入第2張光盤");
}

}  // namespace
