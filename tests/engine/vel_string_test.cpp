/*
 * Exercises a growable UTF-16 string whose text and terminating zero share one buffer. The tests
 * watch length, capacity and terminator together, since each growth may move the buffer and must
 * carry all of the text along. Later cases cover sources that lie inside the string itself, room
 * handed out for direct writing, and failed allocation. The last test changes an allocation limit
 * that lives outside the string and has to be put back for whatever runs next.
 */
#include "search/engine/vel_string.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "search/engine/engine_memory.h"

namespace {

TEST(VelString, CapacityGrowsInWholeStepsOf1024) {
  struct Case {
    int32_t reserve;
    int32_t capacity;
  };
  // The grown sizes fit n / 1024 + 1 steps: 1025 gives 2, and 2048 gives 3 although it is an exact
  // multiple. 1024 needs no second step.
  for (const Case& c : {Case{1, 1024}, Case{1024, 1024}, Case{1025, 2048}, Case{2048, 3072},
                        Case{2049, 3072}, Case{3000, 3072}}) {
    CVelString s;
    s.Reserve(c.reserve);
    EXPECT_EQ(s.GetCapacity(), c.capacity) << "Reserve(" << c.reserve << ")";
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.c_str()[0], 0);
  }
}

TEST(VelString, LongDocumentsGrowGeometrically) {
  // A large document is written a unit at a time; growing by a fixed step would copy it once per
  // 1024 units (quadratic in its length).
  CVelString s;
  int grows = 0;
  int32_t last = s.GetCapacity();
  // 4 << 20 is 4194304 units: steps of 1024 would mean about 4096 growths, doubling about 13. The
  // bound of 40 leaves room for a gentler factor.
  for (int i = 0; i < 4 << 20; ++i) {
    s.AppendChar(u'a' + i % 26);
    if (s.GetCapacity() != last) {
      ++grows;
      EXPECT_EQ(s.GetCapacity() % CVelString::kGrowStep, 0);
      last = s.GetCapacity();
    }
  }
  EXPECT_EQ(s.GetLength(), 4 << 20);
  EXPECT_LT(grows, 40);
  EXPECT_EQ(s.GetAt((4 << 20) - 1), u'a' + ((4 << 20) - 1) % 26);
}

TEST(VelString, TerminatorCountsAgainstCapacity) {
  CVelString s;
  // 1023 units and the terminator fill 1024 exactly; the next unit needs room for 1025 and forces
  // a growth.
  s.Assign(std::u16string(1023, u'x'));
  EXPECT_EQ(s.GetCapacity(), 1024);
  s.AppendChar(u'y');
  EXPECT_EQ(s.GetCapacity(), 2048);
  EXPECT_EQ(s.GetLength(), 1024);
  EXPECT_EQ(s.GetAt(1023), u'y');
  EXPECT_EQ(s.c_str()[1024], 0);
}

// INT32_MIN is the edge case: its positive counterpart does not fit an int32, so plain negation
// before writing digits would overflow.
TEST(VelString, AppendIntWritesSignedDecimal) {
  for (const auto& [value, text] : {std::pair<int32_t, std::u16string>{-5, u"-5"},
                                    {0, u"0"},
                                    {2147483647, u"2147483647"},
                                    {INT32_MIN, u"-2147483648"}}) {
    CVelString s(u"n=");
    s.AppendInt(value);
    EXPECT_EQ(std::u16string(s.view()), u"n=" + text);
  }
}

TEST(VelString, EmptyKeepsCapacityAndAppendStartsAfresh) {
  CVelString s;
  s.Assign(std::u16string(3000, u'a'));
  s.Empty();
  EXPECT_EQ(s.GetCapacity(), 3072);
  s.Append(u"abc");
  EXPECT_EQ(std::u16string(s.view()), u"abc");
}

TEST(VelString, AppendingItselfDoublesTheText) {
  CVelString s;
  s.Assign(std::u16string(700, u'q'));
  // 700 units fit the first 1024, but 1400 do not. The source must survive the move, or the second
  // half would be read from a released buffer.
  s.Append(s);  // grows the buffer the source lives in
  EXPECT_EQ(s.GetLength(), 1400);
  EXPECT_EQ(std::u16string(s.view()), std::u16string(1400, u'q'));
  s.Append(s.view().substr(1390));
  EXPECT_EQ(s.GetLength(), 1410);
}

TEST(VelString, RoomIsWrittenInPlaceAndATruncatedTextEndsWhereItWasCut) {
  CVelString s(u"<f>");
  // The length already counts the room on return, before anything is written. The pointer is good
  // only until the buffer moves again, so fill it before appending more.
  char16_t* room = s.AppendRoom(1500);  // past the first 1024 units: the buffer moves
  for (int i = 0; i < 1500; ++i) room[i] = u'a' + i % 26;
  EXPECT_EQ(s.GetLength(), 1503);
  EXPECT_EQ(s.c_str()[1503], 0);
  EXPECT_EQ(s.GetAt(1502), u'a' + 1499 % 26);
  s.Truncate(3);
  EXPECT_EQ(std::u16string(s.view()), u"<f>");
  EXPECT_EQ(s.c_str()[3], 0);
  s.Truncate(10);  // longer than the text: nothing changes
  EXPECT_EQ(s.GetLength(), 3);
  s.Append(u"</f>");
  EXPECT_EQ(std::u16string(s.c_str()), u"<f></f>");
}

TEST(VelString, CompareNoCaseFoldsAsciiOnly) {
  CVelString s(u"Tmpl1.XSL");
  EXPECT_EQ(s.CompareNoCase(u"tmpl1.xsl"), 0);
  EXPECT_LT(s.CompareNoCase(u"tmpl2.xsl"), 0);
  // A text that is a prefix of the other sorts first, hence the positive result.
  EXPECT_GT(s.CompareNoCase(u"tmpl"), 0);
  CVelString wide(u"\u00C4");
  EXPECT_NE(wide.CompareNoCase(u"\u00E4"), 0);
}

TEST(VelString, RunningOutOfMemoryThrowsAndKeepsTheText) {
  CVelString s(u"kept");
  // A limit of 0 makes engine allocations fail, even the one a new empty string needs. The checks
  // use EXPECT_THROW, which carries on after a failure, so the reset below is still reached.
  SetEngineAllocationLimitForTesting(0);
  EXPECT_THROW(s.Reserve(5000), std::bad_alloc);
  EXPECT_THROW(CVelString another, std::bad_alloc);
  // With -1 the limit is lifted, so the refusal of INT32_MAX at the end comes from the size alone:
  // rounded up to whole steps it would be 2147483648, one more than an int32 holds.
  SetEngineAllocationLimitForTesting(-1);
  EXPECT_EQ(std::u16string(s.view()), u"kept");
  EXPECT_EQ(s.GetCapacity(), 1024);
  // A capacity an int32 cannot hold is refused before anything is allocated.
  EXPECT_THROW(s.Reserve(INT32_MAX), std::bad_alloc);
}

}  // namespace
