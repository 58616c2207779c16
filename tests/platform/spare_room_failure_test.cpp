// The spare room when memory runs out at each of its allocations: every buffer given is freed
// exactly once, the count of kept bytes is the room of the buffers kept, and the room's own
// thread goes on freeing buffers afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "platform/allocation_seam.h"
#include "platform/spare_room.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;

// A buffer that only claims its room, and counts how often one that was given is destroyed.
std::atomic<int> g_destroyed{0};

struct Counted {
  int id = 0;  // 0: moved from, or never given
  explicit Counted(int i) : id(i) {}
  Counted(Counted&& other) noexcept : id(std::exchange(other.id, 0)) {}
  Counted& operator=(Counted&& other) noexcept {
    if (id != 0) g_destroyed.fetch_add(1);
    id = std::exchange(other.id, 0);
    return *this;
  }
  ~Counted() {
    if (id != 0) g_destroyed.fetch_add(1);
  }
};

// Waits, within a generous bound, until `n` given buffers have been destroyed.
bool WaitForDestroyed(int n) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (g_destroyed.load() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SpareRoomFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    SpareRoom::FreeAll();
    g_destroyed.store(0);
  }
  void TearDown() override {
    for (int site = 0; site < static_cast<int>(AllocationSite::kCount); ++site) {
      FailAllocationsAt(static_cast<AllocationSite>(site), 0);
    }
    SpareRoom::FreeAll();
  }
};

// Its own thread, finding no memory to list what it frees, frees it under its lock instead;
// and lives on to free the next.
TEST_F(SpareRoomFailure, TheSweeperOutOfMemoryFreesInPlaceAndSweepsOn) {
  FailAllocationsAt(AllocationSite::kSpareRoomSweep, 1);
  SpareRoom::Give(Counted(1), 2 * kMiB);
  EXPECT_EQ(SpareRoom::KeptBytes(), 2 * kMiB);
  ASSERT_TRUE(WaitForDestroyed(1));
  EXPECT_EQ(FailuresPendingAt(AllocationSite::kSpareRoomSweep), 0)
      << "freed some other way than by the sweeper";
  EXPECT_EQ(SpareRoom::KeptBytes(), 0u);

  SpareRoom::Give(Counted(2), 3 * kMiB);
  ASSERT_TRUE(WaitForDestroyed(2));
  EXPECT_EQ(SpareRoom::KeptBytes(), 0u);
  EXPECT_EQ(g_destroyed.load(), 2);
}

// Where a Give runs out of memory: the buffer given, or the list of those it takes out.
struct GiveCase {
  const char* name;
  AllocationSite site;
  size_t kept_after;  // in MiB: the room still counted once the second buffer is given
  int destroyed;      // buffers destroyed by then
  int taken_back;     // the buffer a Take of 1 MiB then gets (0: none)
};

void PrintTo(const GiveCase& c, std::ostream* os) { *os << c.name; }

class SpareRoomGiveFailure : public SpareRoomFailure,
                             public ::testing::WithParamInterface<GiveCase> {};

// Two buffers of 40 MiB are more than the room keeps: the second pushes the first out.
TEST_P(SpareRoomGiveFailure, EveryBufferIsFreedOnceAndTheCountStaysExact) {
  const GiveCase& c = GetParam();
  SpareRoom::Give(Counted(1), 40 * kMiB);
  ASSERT_EQ(SpareRoom::KeptBytes(), 40 * kMiB);
  FailAllocationsAt(c.site, 1);
  SpareRoom::Give(Counted(2), 40 * kMiB);
  EXPECT_EQ(FailuresPendingAt(c.site), 0) << "the failure was not reached";
  EXPECT_EQ(SpareRoom::KeptBytes(), c.kept_after * kMiB);
  EXPECT_EQ(g_destroyed.load(), c.destroyed);

  Counted taken(0);
  EXPECT_EQ(SpareRoom::Take(&taken, kMiB), c.taken_back != 0);
  EXPECT_EQ(taken.id, c.taken_back);
  EXPECT_EQ(SpareRoom::KeptBytes(), 0u);
  SpareRoom::FreeAll();
  taken = Counted(0);
  EXPECT_EQ(g_destroyed.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpareRoomGiveFailure,
    ::testing::Values(
        // No room on the list: the second is freed at once, the first stays kept.
        GiveCase{"KeepingTheBuffer", AllocationSite::kSpareRoomKeep, 40, 1, 1},
        // No room to list the first for freeing after the lock: freed under it.
        GiveCase{"TakingOutTheOldest", AllocationSite::kSpareRoomTakeOut, 40, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
