/*
 * Checks the pure text rules with literal input: code strings to character indexes, syllables
 * split from tones, strokes between digits and glyphs, typed numbers, and cutting text by byte
 * count. The tests share no state and can run in any order. Bad input shows itself differently by
 * function: ParseCodeString gives 0, the number parsers give an empty optional, and the stroke
 * converters drop what they don't know.
 */
#include <gtest/gtest.h>

#include "main/text_rules.h"

namespace mainlogic {
namespace {

// The digit before the dash moves the index: 2-0001 becomes 0x10001, 0-4e00 stays 0x4E00, and 1 is
// refused. A result of 0 is ambiguous, since 0-0000 and bad input both give it. The rows with
// blanks and a plus sign matter because the standard number readers would accept them.
TEST(ParseCodeString, Table) {
  const struct {
    std::u16string code;
    int32_t index;
  } cases[] = {
      {u"0-4e00", 0x4E00}, {u"0-4E00", 0x4E00}, {u"2-0001", 0x10001}, {u"2-ffff", 0x1FFFF},
      {u"0-0000", 0},      {u"1-4e00", 0},      {u"0-4e0", 0},        {u"", 0},
      {u"0-4e00x", 0},     {u"0-4g00", 0},      {u"0-  12", 0},       {u"0-+123", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCodeString(c.code), c.index) << std::string(c.code.begin(), c.code.end());
}

// Pinyin takes its tone from a final digit 1 to 5, so ma6 stays whole; zhuyin takes it from a
// final mark, so a digit stays in the syllable.
TEST(ToneSplit, PinyinAndZhuyin) {
  const struct {
    bool pinyin;
    std::u16string in, syllable, tone;
  } cases[] = {
      {true, u"ma1", u"ma", u"一"},  {true, u"ma2", u"ma", u"ˊ"},  {true, u"ma3", u"ma", u"ˇ"},
      {true, u"ma4", u"ma", u"ˋ"},  {true, u"ma5", u"ma", u"˙"},  {true, u"ma", u"ma", u""},
      {true, u"ma6", u"ma6", u""},  {true, u"3", u"", u"ˇ"},      {true, u"", u"", u""},
      {false, u"ㄇㄚ", u"ㄇㄚ", u""}, {false, u"ㄇㄚˇ", u"ㄇㄚ", u"ˇ"}, {false, u"ㄇㄚ˙", u"ㄇㄚ", u"˙"},
      {false, u"ㄍㄨㄛˊ", u"ㄍㄨㄛ", u"ˊ"}, {false, u"ㄇㄚ4", u"ㄇㄚ4", u""}, {false, u"", u"", u""},
  };
  for (const auto& c : cases) {
    const ToneSplit t = c.pinyin ? SplitPinyin(c.in) : SplitZhuyin(c.in);
    EXPECT_EQ(t.syllable, c.syllable);
    EXPECT_EQ(t.tone, c.tone);
    ASSERT_LE(t.tone.size(), 1u);  // one UTF-16 unit
  }
}

// Both directions skip unknown characters, so the round trip holds only for text made of the
// digits 1 to 5.
TEST(StrokeOrder, DigitsAndGlyphsRoundTrip) {
  EXPECT_EQ(StrokeDigitsToGlyphs(u"12345"), u"一〡╯ㄟ乙");
  EXPECT_EQ(StrokeDigitsToGlyphs(u"1x2"), u"一〡");
  EXPECT_EQ(StrokeDigitsToGlyphs(u"06789"), u"");
  EXPECT_EQ(StrokeDigitsToGlyphs(u""), u"");
  EXPECT_EQ(StrokeGlyphsToDigits(u"一〡╯ㄟ乙"), u"12345");
  EXPECT_EQ(StrokeGlyphsToDigits(u"乙a一 "), u"51");
  EXPECT_EQ(StrokeGlyphsToDigits(StrokeDigitsToGlyphs(u"5432112345")), u"5432112345");
}

TEST(BoxNumbers, OnlyWholeNumbersCount) {
  EXPECT_EQ(ParseBoxNumber(u"42"), 42);
  EXPECT_EQ(ParseBoxNumber(u" -7 "), -7);
  EXPECT_EQ(ParseBoxNumber(u"2147483647"), 2147483647);
  EXPECT_EQ(ParseBoxNumber(u"-2147483648"), INT32_MIN);
  for (const char16_t* bad : {u"", u" ", u"-", u"12a", u"1 2", u"2147483648", u"99999999999999999999", u"1.5"})
    EXPECT_FALSE(ParseBoxNumber(bad).has_value());
}

// The whole fraction counts, not just its first digit: 122.5 goes to the even 122, but 122.51 goes
// to 123. The range applies after rounding, so 2147483647.4 still fits while 2147483647.5 rounds
// up past the limit.
TEST(PageValue, RoundsHalvesToEven) {
  const struct {
    std::u16string in;
    std::optional<int32_t> out;
  } cases[] = {
      {u"123", 123},   {u"123.0", 123},  {u"123.1", 123},     {u"123.5", 124}, {u"122.5", 122},
      {u"122.51", 123}, {u"0.5", 0},     {u"-2.5", -2},       {u" 75 ", 75},   {u".9", 1},
      {u"", std::nullopt}, {u"abc", std::nullopt}, {u"12x", std::nullopt}, {u".", std::nullopt},
      {u"99999999999", std::nullopt}, {u"2147483647.4", 2147483647}, {u"2147483647.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePageValue(c.in), c.out) << std::string(c.in.begin(), c.in.end());
  // An absurdly long fraction is read without growing anything.
  EXPECT_EQ(ParsePageValue(u"7." + std::u16string(100000, u'9')), 8);
}

TEST(CutToBytes, NeverSplitsACharacter) {
  // Two bytes for a BMP character outside ASCII, four for a pair, as the code page counts.
  auto bytes = [](std::u16string_view s) -> size_t {
    // Receives one character at a time, so two units mean a surrogate pair.
    if (s.size() == 2) return 4;
    return s[0] < 0x80 ? 1 : 2;
  };
  // 254 bytes plus 2 make 256, one over the limit, so the last character goes entirely and 254
  // bytes remain.
  const std::u16string mixed = std::u16string(254, u'a') + u"國";
  EXPECT_EQ(CutToBytes(mixed, 255, bytes), std::u16string(254, u'a'));
  EXPECT_EQ(CutToBytes(std::u16string(255, u'a'), 255, bytes).size(), 255u);
  EXPECT_EQ(CutToBytes(std::u16string(300, u'a'), 255, bytes).size(), 255u);
  // 252 bytes plus 4 make 256: a limit of 255 drops both halves of the pair, and 256 keeps them.
  const std::u16string pair = std::u16string(252, u'a') + u"\U00020000";
  EXPECT_EQ(CutToBytes(pair, 255, bytes), std::u16string(252, u'a'));
  EXPECT_EQ(CutToBytes(pair, 256, bytes), pair);
  EXPECT_EQ(CutToBytes(u"", 255, bytes), u"");
}

}  // namespace
}  // namespace mainlogic
