// The spare room: which buffers it keeps, which one a Take gets, and that what it keeps is given
// back by itself once nobody has taken it for a moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/spare_room.h"

namespace platform {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A buffer of `mib` MiB of room whose first unit tells it apart.
std::vector<char16_t> Buffer(size_t mib, char16_t mark) {
  std::vector<char16_t> b;
  b.reserve(mib * kMiB / sizeof(char16_t));
  b.push_back(mark);
  return b;
}

size_t Room(const std::vector<char16_t>& b) { return b.capacity() * sizeof(char16_t); }

// The room's clock, held still unless a test moves it: what is kept stays kept however slowly
// the machine runs, and goes only when a test says its time is up.
std::atomic<int64_t> g_now_ns{0};
int64_t HeldNow() { return g_now_ns.load(); }

class SpareRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpareRoom::FreeAll();
    g_now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    SpareRoom::SetClockForTesting(&HeldNow);
  }
  void TearDown() override {
    SpareRoom::SetClockForTesting(nullptr);
    SpareRoom::FreeAll();
  }
};

TEST_F(SpareRoomTest, KeepsLargeBuffersAndHandsOutTheSmallestThatFits) {
  std::vector<char16_t> small;
  small.reserve(1000);
  SpareRoom::Give(std::move(small), Room(small));
  EXPECT_EQ(SpareRoom::KeptBytes(), 0u) << "a small buffer is the allocator's business";

  for (auto [mib, mark] : {std::pair<size_t, char16_t>{4, u'4'}, {2, u'2'}, {8, u'8'}}) {
    std::vector<char16_t> b = Buffer(mib, mark);
    const size_t room = Room(b);
    SpareRoom::Give(std::move(b), room);
  }
  EXPECT_GE(SpareRoom::KeptBytes(), 14 * kMiB);

  struct Case {
    size_t asked;
    bool found;
    char16_t mark;
  } cases[] = {
      {3 * kMiB, true, u'4'},   // the least room that holds 3 MiB
      {kMiB, true, u'2'},
      {5 * kMiB, true, u'8'},
      {kMiB, false, 0},         // all taken
  };
  for (const Case& c : cases) {
    std::vector<char16_t> got;
    EXPECT_EQ(SpareRoom::Take(&got, c.asked), c.found) << c.asked;
    if (c.found) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0], c.mark) << c.asked;
      EXPECT_GE(Room(got), c.asked);
    }
  }
  EXPECT_EQ(SpareRoom::KeptBytes(), 0u);
}

TEST_F(SpareRoomTest, ATakeGetsOnlyItsOwnTypeAndNeverForASmallNeed) {
  std::vector<char16_t> b = Buffer(2, u'v');
  SpareRoom::Give(std::move(b), 2 * kMiB);
  std::u16string text;
  EXPECT_FALSE(SpareRoom::Take(&text, kMiB)) << "a string is not a vector";
  std::vector<char16_t> got;
  EXPECT_FALSE(SpareRoom::Take(&got, 1000)) << "a small need takes nothing";
  EXPECT_TRUE(SpareRoom::Take(&got, kMiB));
  EXPECT_EQ(got[0], u'v');
}

TEST_F(SpareRoomTest, KeepsAtMostItsBoundTheOldestGoingFirst) {
  const size_t mib = SpareRoom::kMostKeptBytes / kMiB / 3 + 1;  // three do not fit
  for (char16_t mark : {u'a', u'b', u'c'}) {
    std::vector<char16_t> b = Buffer(mib, mark);
    const size_t room = Room(b);
    SpareRoom::Give(std::move(b), room);
    EXPECT_LE(SpareRoom::KeptBytes(), SpareRoom::kMostKeptBytes);
  }
  std::vector<char16_t> got;
  std::u16string marks;
  while (SpareRoom::Take(&got, kMiB)) marks.push_back(got[0]);
  EXPECT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks.find(u'a'), std::u16string::npos) << "the oldest went";
}

TEST_F(SpareRoomTest, GivesBackWhatNobodyTookWithoutBeingAsked) {
  std::vector<char16_t> b = Buffer(2, u'x');
  SpareRoom::Give(std::move(b), 2 * kMiB);
  EXPECT_GT(SpareRoom::KeptBytes(), 0u);
  // Just short of its time it is still kept.
  g_now_ns += SpareRoom::kKeepNs - 1;
  std::vector<char16_t> got;
  ASSERT_TRUE(SpareRoom::Take(&got, kMiB));
  SpareRoom::Give(std::move(got), 2 * kMiB);
  // Nothing more is given or taken: once its time is up, the room's own thread frees it (it
  // wakes at least once in kKeepNs of real time; the bound is only against a hang).
  g_now_ns += SpareRoom::kKeepNs;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (SpareRoom::KeptBytes() > 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(SpareRoom::KeptBytes(), 0u);
}

}  // namespace
}  // namespace platform
