/*
 * Checks the text helpers against known results: UTF-8 and UTF-16 conversion, ASCII case
 * comparison, decimal output, two integer parsers and a printf-like formatter. Much of it pins
 * down bad input: the converters put in U+FFFD, AtoI gives 0 or wraps, ParseInt32 refuses, and
 * Format copies what it cannot convert. The tests share no state.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace platform {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  // Covers UTF-8 lengths of one to four bytes; the last ideograph is a surrogate pair in UTF-16.
  const std::u16string s = u"a\u00E9\u3113\u02CB\u5B57\U00020000z";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  EXPECT_EQ(Utf16ToUtf8(u"\u3113"), "\xE3\x84\x93");
  EXPECT_EQ(Utf16ToUtf8(u"\U00020000"), "\xF0\xA0\x80\x80");
}

TEST(Utf, MalformedInputBecomesReplacementWithoutEatingNeighbours) {
  struct Case {
    std::string in;
    std::u16string want;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},             // stray continuation
      {"a\xE3\x84", u"a\uFFFD"},           // truncated at end
      {"a\xE3z", u"a\uFFFDz"},             // truncated before ASCII
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong lead byte
      {"\xE0\x80\xAF", u"\uFFFD"},         // overlong 3-byte form
      {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},     // beyond U+10FFFF
      {"\xFF", u"\uFFFD"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.want) << c.in;
  // Unpaired surrogates in either order.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800"), "a\xEF\xBF\xBD");
  // Built from single units because a hex escape takes in every hex digit after it: the b would
  // become part of the number. The expected bytes are split for the same reason.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00, u'b'}), "\xEF\xBF\xBD" "b");
  // The first D800 has no low half after it and is replaced alone; the second pairs with DC00 to
  // give U+10000.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80");
}

TEST(CaseFolding, OnlyAsciiLettersFold) {
  EXPECT_TRUE(EqualsNoCase(u"RootPath", u"ROOTPATH"));
  EXPECT_FALSE(EqualsNoCase(u"\u00C9", u"\u00E9"));  // not ASCII: compared by value
  EXPECT_FALSE(EqualsNoCase(u"abc", u"ab"));
  // The letters compare equal as far as the shorter text goes, so the shorter one sorts first.
  EXPECT_LT(CompareNoCase(u"ab", u"ABC"), 0);
  EXPECT_GT(CompareNoCase(u"b", u"A"), 0);
  // '_' lies between the upper and lower letters: folding to lower puts it before 'a'.
  EXPECT_LT(CompareNoCase(u"_", u"A"), 0);
  EXPECT_FALSE(IsAsciiSpace(0x00A0));
  EXPECT_TRUE(IsAsciiSpace(u'\v'));
}

TEST(Decimal, WritesEveryInt32) {
  for (const auto& [value, text] : {std::pair<int32_t, std::u16string>{0, u"0"},
                                    {7, u"7"},
                                    {-10, u"-10"},
                                    {INT32_MAX, u"2147483647"},
                                    {INT32_MIN, u"-2147483648"}}) {
    EXPECT_EQ(Decimal(value).view(), text);
  }
}

// Parsing stops at the first unit that does not fit, and overflow wraps instead of stopping at the
// limit: the 23 nines leave the low 32 bits 0xF67FFFFF, which is -159383553.
TEST(AtoI, FollowsTheCLibrary) {
  struct Case {
    std::u16string in;
    int32_t want;
  } cases[] = {
      {u"42", 42},          {u"  \t-17xyz", -17}, {u"+8", 8},
      {u"", 0},             {u"abc", 0},          {u"- 5", 0},
      {u"2147483647", 2147483647},                {u"-2147483648", INT32_MIN},
      {u"4294967297", 1},   // wraps modulo 2^32
      {u"99999999999999999999999", -159383553},
      {u"\u00A012", 0},     // no-break space is not white space
  };
  for (const Case& c : cases) EXPECT_EQ(AtoI(c.in), c.want) << Utf16ToUtf8(c.in);
}

TEST(ParseInt32, IsStrict) {
  int32_t v = 99;
  EXPECT_TRUE(ParseInt32(u" -12 ", &v));
  EXPECT_EQ(v, -12);
  EXPECT_TRUE(ParseInt32(u"-2147483648", &v));
  EXPECT_EQ(v, INT32_MIN);
  for (const char16_t* bad : {u"", u"-", u"12a", u"2147483648", u"1 2", u"99999999999999999999"}) {
    // Set anew for each input, so that a refused parse that still wrote to its output would show.
    v = 7;
    EXPECT_FALSE(ParseInt32(bad, &v)) << Utf16ToUtf8(bad);
    EXPECT_EQ(v, 7);
  }
}

TEST(Format, Conversions) {
  EXPECT_EQ(Format(u"%d-%i-%u", {-5, 6, 7u}), u"-5-6-7");
  EXPECT_EQ(Format(u"%04x|%04X", {0xab, 0xab}), u"00ab|00AB");
  EXPECT_EQ(Format(u"%x", {-1}), u"ffffffff");
  EXPECT_EQ(Format(u"%u", {-1}), u"4294967295");
  EXPECT_EQ(Format(u"%c%c", {char16_t(0x5B57), 65}), u"\u5B57A");
  EXPECT_EQ(Format(u"[%s]", {u"\u5B57\u5178"}), u"[\u5B57\u5178]");
  // The width counts the sign, and zeros go after it: -42 in five places is -0042.
  EXPECT_EQ(Format(u"%05d|%-4d|%4d", {-42, 7, 7}), u"-0042|7   |   7");
  EXPECT_EQ(Format(u"%3s|%-3s|", {u"a", u"b"}), u"  a|b  |");
  EXPECT_EQ(Format(u"100%%", {}), u"100%");
  EXPECT_EQ(Format(u"%ld", {123L}), u"123");
}

TEST(Format, HostileFormatsAreCopiedNotFollowed) {
  EXPECT_EQ(Format(u"%d %d", {1}), u"1 %d");      // missing argument
  // The 1 is still there for the %d that follows.
  EXPECT_EQ(Format(u"%q%d", {1}), u"%q1");        // unknown conversion takes no argument
  EXPECT_EQ(Format(u"end %", {1}), u"end %");     // cut-off conversion
  EXPECT_EQ(Format(u"%04", {1}), u"%04");
  // A huge width is capped, not allocated.
  EXPECT_LE(Format(u"%999999999999d", {1}).size(), 50000u);
}

}  // namespace
}  // namespace platform
