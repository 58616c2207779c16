#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

// The suite runs twice: with the default code page (GB18030) and with ETOVASK_ACP=CP950.
TEST(CodePage, CountsTwoBytesPerBopomofoSymbolAndToneMark) {
  const char* acp = std::getenv("ETOVASK_ACP");
  EXPECT_EQ(AnsiCodePage(), acp != nullptr ? acp : "GB18030");
  EXPECT_EQ(AnsiLength(u"\u3113\u3128\u3124\u02CB"), 8u);  // ㄓㄨㄤˋ
  EXPECT_EQ(AnsiLength(u"\u5B57"), 2u);
  EXPECT_EQ(AnsiLength(u"abc"), 3u);
  EXPECT_EQ(AnsiLength(u""), 0u);
}

TEST(CodePage, RoundTrips) {
  if (AnsiCodePage() != "GB18030") GTEST_SKIP() << "GB18030 holds every character";
  const std::u16string s = u"A\u5B57\u3113\u02CB\U00020000z";
  EXPECT_EQ(FromAnsi(ToAnsi(s)), s);
  EXPECT_EQ(ToAnsi(u"\u5B57"), "\xD7\xD6");  // 字
}

TEST(CodePage, Cp950LosesWhatItCannotHold) {
  if (AnsiCodePage() != "CP950") GTEST_SKIP() << "needs ETOVASK_ACP=CP950";
  EXPECT_EQ(ToAnsi(u"\u5B57"), "\xA6\x72");  // 字
  EXPECT_EQ(FromAnsi("\xA6\x72"), u"\u5B57");
  // A simplified-only character and a supplementary-plane one: one '?' each.
  EXPECT_EQ(ToAnsi(u"a\u8FD9\U00020000b"), "a??b");
  EXPECT_EQ(AnsiLength(u"\u8FD9"), 1u);
  // A lead byte with a trail byte the code page does not define.
  EXPECT_EQ(FromAnsi("\xA6\x20x").find(u'?'), 0u);
}

TEST(CodePage, UnmappableBecomesQuestionMarkBothWays) {
  // An unpaired surrogate cannot be encoded: one '?' for it, the rest kept.
  EXPECT_EQ(ToAnsi(std::u16string{u'a', 0xD800, u'b'}), "a?b");
  EXPECT_EQ(ToAnsi(std::u16string{0xDC00}), "?");
  // Bytes that are no GB18030 sequence: each bad byte is one '?', and the text resumes.
  if (AnsiCodePage() == "GB18030") {
    EXPECT_EQ(FromAnsi("a\xFF" "b"), u"a?b");
  }
  // A double-byte sequence cut off at the end.
  EXPECT_EQ(FromAnsi("a\xD7"), u"a?");
  EXPECT_EQ(FromAnsi(std::string(3000, 'x')).size(), 3000u);  // beyond one conversion buffer
}

}  // namespace
}  // namespace platform
