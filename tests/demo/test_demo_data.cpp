/*
 * Checks the conversions and record building behind the demo dictionary on small in-memory input,
 * with no data files needed. Readings go from marked pinyin to a tone digit and from there to
 * zhuyin, and romaji goes to kana. The record tests parse single lines into tables, build
 * characters from these and then lay them out on book pages, in that order, since each step works
 * on the result of the one before.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tools/demo/demo_records.h"
#include "tools/demo/readings.h"
#include "tools/demo/unihan.h"

namespace demo {
namespace {

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

TEST(Readings, MarkedPinyinBecomesToneDigit) {
  // A syllable without a mark gets tone 5, and ü is written v. Capitals, two tone marks in one
  // syllable and a marked consonant without a vowel all give an empty string.
  const struct { const char* in; const char* out; } cases[] = {
      {"guó", "guo2"}, {"mā", "ma1"}, {"mǎ", "ma3"}, {"zhuàng", "zhuang4"}, {"ma", "ma5"},
      {"lǜ", "lv4"},   {"nü", "nv5"}, {"Guó", ""},   {"", ""},             {"mǎà", ""},
      {"ḿ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PinyinWithToneDigit(c.in), c.out) << c.in;
}

TEST(Readings, NumberedPinyinBecomesZhuyin) {
  // Tone 1 is left unmarked and tone 5 is a dot at the end. Spelling is undone first: the u of ju3
  // is really ü, and the i of zhi1 has no sign. A missing digit, or one above 5, gives an empty
  // string.
  const struct { const char* in; const char* out; } cases[] = {
      {"guo2", "ㄍㄨㄛˊ"},  {"zhuang4", "ㄓㄨㄤˋ"}, {"ma5", "ㄇㄚ˙"},  {"ma1", "ㄇㄚ"},
      {"zhi1", "ㄓ"},       {"si4", "ㄙˋ"},        {"ju3", "ㄐㄩˇ"},   {"xue2", "ㄒㄩㄝˊ"},
      {"lv4", "ㄌㄩˋ"},     {"yi1", "ㄧ"},         {"you3", "ㄧㄡˇ"},  {"wei4", "ㄨㄟˋ"},
      {"er2", "ㄦˊ"},       {"ai4", "ㄞˋ"},        {"liu2", "ㄌㄧㄡˊ"}, {"dui4", "ㄉㄨㄟˋ"},
      {"kun1", "ㄎㄨㄣ"},   {"yong3", "ㄩㄥˇ"},    {"qiong2", "ㄑㄩㄥˊ"}, {"ba1", "ㄅㄚ"},
      {"m2", ""},           {"guo", ""},           {"guo6", ""},        {"xyz1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(PinyinToZhuyin(c.in)), c.out) << c.in;
}

TEST(Readings, RomajiBecomesKana) {
  const struct { const char* in; bool kata; const char* out; } cases[] = {
      {"KOKU", true, "コク"},       {"KUNI", false, "くに"},     {"SHUTSU", true, "シュツ"},
      {"GAKKOU", false, "がっこう"}, {"KYOU", true, "キョウ"},   {"SHIN", true, "シン"},
      {"KAN'I", true, "カンイ"},     {"DE-RU", false, "でる"},   {"MATCHI", true, "マッチ"},
      {"QX", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(RomajiToKana(c.in, c.kata)), c.out) << c.in;
}

TEST(Records, ChineseNumbers) {
  const struct { int n; const char* out; } cases[] = {
      {1, "一"}, {10, "十"}, {11, "十一"}, {20, "二十"}, {29, "二十九"}, {100, "一百"}, {105, "一百〇五"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(ChineseNumber(c.n)), c.out) << c.n;
}

TEST(Records, UnihanLinesBuildOneRecord) {
  UnihanTable unihan;
  for (const char* line : {
           "U+570B\tkMandarin\tguó",
           "U+570B\tkHanyuPinyin\t10720.090:guó,guo",
           "U+570B\tkRSUnicode\t31.8",
           "U+570B\tkTotalStrokes\t11",
           "U+570B\tkDefinition\tnation, country",
           "U+570B\tkSimplifiedVariant\tU+56FD",
           "U+570B\tkSemanticVariant\tU+56EF<kMeyerWempe U+20000",
           "# a comment",
           "U+570B\tkCantonese\tgwok3",
           "garbage line",
       }) {
    AddUnihanLine(line, &unihan);
  }
  StrokeTable strokes;
  // The letters become digits, h 1, s 2, p 3, n 4, z 5, so this line reads 25125115431 and is
  // expected in f[12]; the second order, with p before n, is expected in f[14].
  AddStrokeLine("國\tszhszhhznph", &strokes);
  AddStrokeLine("國\tszhszhhzpnh", &strokes);
  AddStrokeLine("國\tszhszhhznph", &strokes);  // a repeat is kept once
  AddStrokeLine("name: stroke", &strokes);
  RadicalTable radicals;
  radicals.traditional[31] = U'囗';

  ASSERT_EQ(strokes[U'國'].size(), 2u);
  std::vector<DemoCharacter> chars = BuildCharacters(unihan, strokes, radicals, false);
  ASSERT_EQ(chars.size(), 1u);
  LayOutBook(BodyPages(false), &chars);
  const auto& f = chars[0].fields;
  EXPECT_EQ(U8(f[0]), "1");
  EXPECT_EQ(U8(f[1]), "0-570b");
  EXPECT_EQ(U8(f[2]), "囗部");
  EXPECT_EQ(U8(f[3]), "十一畫");
  EXPECT_EQ(U8(f[4]), "76.0");
  EXPECT_EQ(U8(f[5]), "囗");
  EXPECT_EQ(U8(f[6]), "8");
  EXPECT_EQ(U8(f[7]), "11");
  EXPECT_EQ(U8(f[10]), "11");
  EXPECT_EQ(U8(f[12]), "25125115431");
  EXPECT_EQ(U8(f[14]), "25125115341");
  // guó stands in both kMandarin and kHanyuPinyin but fills only one pair of fields. The unmarked
  // guo takes the next pair as guo5, and the empty f[19] shows that no third reading follows.
  EXPECT_EQ(U8(f[15]), "guo2");
  EXPECT_EQ(U8(f[16]), "ㄍㄨㄛˊ");
  EXPECT_EQ(U8(f[17]), "guo5");
  EXPECT_EQ(U8(f[18]), "ㄍㄨㄛ˙");
  EXPECT_TRUE(f[19].empty());
  // Non-BMP variants cannot stand in a 16-bit variant column.
  EXPECT_EQ(U8(VariantText(unihan[U'國'])), "Y囯G国");
}

TEST(Records, BookLayoutSkipsPagesNoSectionHolds) {
  std::vector<int> pages = BodyPages(false);
  EXPECT_EQ(pages.front(), 76);
  EXPECT_EQ(pages.back(), 1631);
  for (int skipped : {168, 222, 1584}) {
    EXPECT_EQ(std::count(pages.begin(), pages.end(), skipped), 0) << skipped;
  }
  EXPECT_EQ(pages.size(), 1631u - 76u + 1u - 15u);  // 72 and 1632 lie outside the body
  EXPECT_EQ(BodyPages(true).size(), 12u);

  // With 30 characters on 12 pages some must share a page, yet the last character still has to
  // reach the last page.
  std::vector<DemoCharacter> chars(30);
  LayOutBook(BodyPages(true), &chars);
  EXPECT_EQ(chars.front().page, 76);
  EXPECT_EQ(chars.back().page, BodyPages(true).back());
  EXPECT_EQ(chars.back().entry, 30);
  for (size_t i = 1; i < chars.size(); ++i) EXPECT_LE(chars[i - 1].page, chars[i].page);
}

}  // namespace
}  // namespace demo
