/*
 * Exercises an array-backed collection of 32-bit record numbers that may hold repeats and is
 * ordered as unsigned. Make fills a set by pushing numbers in the order given, and Entries copies
 * its array out, so the comparisons check order and repeats as well as membership. The growth
 * cases pin down capacities, the combination cases compare Union, Intersect and Difference with
 * hand-written lists and then with results worked out from standard containers, and one case
 * forces an allocation to fail in mid-use.
 */
#include "search/engine/record_number_set.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <algorithm>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "search/engine/engine_memory.h"

namespace {

CRecordNumberSet Make(std::initializer_list<int32_t> numbers) {
  CRecordNumberSet set;
  for (int32_t n : numbers) set.Push(n);
  return set;
}

std::vector<int32_t> Entries(const CRecordNumberSet& set) {
  return std::vector<int32_t>(set.Data(), set.Data() + set.GetCount());
}

TEST(RecordNumberSet, ReserveAndPushGrowInSteps) {
  CRecordNumberSet set;
  EXPECT_EQ(set.GetCapacity(), 0u);
  set.Push(1);
  EXPECT_EQ(set.GetCapacity(), 256u);

  CRecordNumberSet reserved;
  reserved.Reserve(1);
  // Reserve rounds the request up to a multiple of 256 and adds one more step: 1 gives 256 + 256 =
  // 512, and 257 gives 512 + 256 = 768.
  EXPECT_EQ(reserved.GetCapacity(), 512u);
  for (int32_t i = 0; i < 512; ++i) reserved.Push(i);
  EXPECT_EQ(reserved.GetCapacity(), 512u);
  reserved.Push(512);
  EXPECT_EQ(reserved.GetCapacity(), 768u);
  EXPECT_EQ(reserved.GetAt(512), 512);
  EXPECT_EQ(reserved.GetAt(0), 0);

  struct Case {
    uint32_t n;
    uint32_t capacity;
  };
  for (const Case& c : {Case{256, 512}, Case{257, 768}, Case{512, 768}}) {
    CRecordNumberSet s;
    s.Reserve(c.n);
    EXPECT_EQ(s.GetCapacity(), c.capacity) << c.n;
  }
  // A size whose bytes cannot be counted is an allocation failure, not a wrapped small array.
  CRecordNumberSet huge;
  EXPECT_THROW(huge.Reserve(0xFFFFFFFFu), std::bad_alloc);
  EXPECT_EQ(huge.GetCapacity(), 0u);
}

TEST(RecordNumberSet, ManyPushesGrowGeometrically) {
  // A term with millions of hits: growing by a fixed step copied the numbers once per 256
  // entries, quadratic in the count. Half as much again each time keeps the copies logarithmic.
  constexpr int32_t kHits = 2770000;
  CRecordNumberSet set;
  int grows = 0;
  uint32_t capacity = set.GetCapacity();
  for (int32_t i = 0; i < kHits; ++i) {
    set.Push(i);
    if (set.GetCapacity() != capacity) {
      ++grows;
      EXPECT_EQ(set.GetCapacity() % CRecordNumberSet::kGrowStep, 0u);
      capacity = set.GetCapacity();
    }
  }
  // Starting at 256 and growing by half, about 23 growths reach 2770000; a fixed step of 256 would
  // need more than 10000.
  EXPECT_LT(grows, 40);
  EXPECT_GE(set.GetCapacity(), uint32_t(kHits));
  // The last growth starts from a capacity below kHits, so the result stays under one and a half
  // times kHits plus the rounding to a whole step.
  EXPECT_LT(set.GetCapacity(), uint32_t(kHits) / 2 * 3 + CRecordNumberSet::kGrowStep);
  EXPECT_EQ(set.GetAt(0), 0);
  EXPECT_EQ(set.GetAt(kHits - 1), kHits - 1);
}

TEST(RecordNumberSet, SortAndContainsAgreeAsUnsigned) {
  // Record numbers at and above 2^31 are negative as int32; both operations must order them last.
  CRecordNumberSet set = Make({-1, 5, INT32_MIN, 0, 7});
  set.Sort();
  // As unsigned, INT32_MIN is 0x80000000 and -1 is 0xFFFFFFFF, so they follow 7 in that order.
  EXPECT_EQ(Entries(set), (std::vector<int32_t>{0, 5, 7, INT32_MIN, -1}));
  for (int32_t n : {-1, 5, INT32_MIN, 0, 7}) EXPECT_TRUE(set.Contains(n)) << n;
  for (int32_t n : {1, 6, INT32_MAX, -2}) EXPECT_FALSE(set.Contains(n)) << n;
  EXPECT_FALSE(CRecordNumberSet().Contains(0));
}

TEST(RecordNumberSet, CombiningKeepsTheReceiversOrder) {
  {
    CRecordNumberSet a = Make({5, 1, 9});
    a.Union(Make({9, 2, 2}));
    // Union sorts the receiver first, turning 5, 1, 9 into 1, 5, 9. It then appends what is new: 9
    // is already held, and the repeated 2 goes in once.
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{1, 5, 9, 2}));
  }
  {
    CRecordNumberSet a = Make({9, 3, 7});
    CRecordNumberSet b = Make({7, 9});
    a.Intersect(b);
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{9, 7}));
  }
  {
    CRecordNumberSet a = Make({9, 3, 7});
    CRecordNumberSet b = Make({7, 9});
    a.Difference(b);
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{3}));
  }
  {
    // The other set arrives unsorted and with negative (high unsigned) numbers.
    CRecordNumberSet a = Make({-2, 4, 8, -1});
    CRecordNumberSet b = Make({-1, 8, 100, -2});
    a.Intersect(b);
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{-2, 8, -1}));
  }
  {
    CRecordNumberSet empty;
    CRecordNumberSet b = Make({3, 1});
    empty.Union(b);
    // With nothing in the receiver to sort, the argument's numbers arrive in their own order, 3
    // before 1.
    EXPECT_EQ(Entries(empty), (std::vector<int32_t>{3, 1}));
    CRecordNumberSet c = Make({4});
    CRecordNumberSet none;
    c.Intersect(none);
    EXPECT_EQ(c.GetCount(), 0);
  }
}

TEST(RecordNumberSet, LargeUnionAddsEachNewNumberOnce) {
  CRecordNumberSet a;
  CRecordNumberSet b;
  for (int32_t i = 0; i < 3000; i += 2) a.Push(i);
  // The remainder runs from 1499 down to 0 twice, so b offers each number two times and its evens
  // are all in a already.
  for (int32_t i = 2999; i >= 0; --i) b.Push(i % 1500);
  a.Union(b);
  // 1500 evens below 3000, plus the odd numbers below 1500 in b's order.
  ASSERT_EQ(a.GetCount(), 1500 + 750);
  EXPECT_EQ(a.GetAt(1500), 1499);
  EXPECT_EQ(a.GetAt(1500 + 749), 1);
}

TEST(RecordNumberSet, AllocationFailureLeavesTheSetUsable) {
  CRecordNumberSet set;
  for (int32_t i = 0; i < 256; ++i) set.Push(i);
  // The set is exactly full at 256 entries, so the next Push has to allocate and meets the limit.
  SetEngineAllocationLimitForTesting(0);
  EXPECT_THROW(set.Push(256), std::bad_alloc);
  // The limit has to be lifted before the last Push, which must grow the array.
  SetEngineAllocationLimitForTesting(-1);
  EXPECT_EQ(set.GetCount(), 256);
  EXPECT_EQ(set.GetAt(255), 255);
  set.Push(256);
  EXPECT_EQ(set.GetCount(), 257);
}

// The three combinations against their definitions, on random sets with repeats and with
// numbers on both sides of 2^31.
TEST(RecordNumberSet, CombinationsMatchTheirDefinitions) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  // Eleven values for up to eleven draws make repeats and overlaps between a and b frequent.
  const int32_t pool[] = {0, 1, 2, 3, 255, 256, 70000, INT32_MAX, INT32_MIN, -5, -1};
  auto draw = [&](size_t n) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(pool[random() % std::size(pool)]);
    return out;
  };
  auto load = [](const std::vector<int32_t>& v) {
    CRecordNumberSet set;
    for (int32_t n : v) set.Push(n);
    return set;
  };
  auto unsigned_less = [](int32_t a, int32_t b) {
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
  };
  for (int round = 0; round < 300; ++round) {
    const std::vector<int32_t> a = draw(random() % 12);
    const std::vector<int32_t> b = draw(random() % 12);
    const std::set<int32_t> in_b(b.begin(), b.end());

    std::vector<int32_t> both, but_not;
    // Both lists keep a's order and its repeats, as Intersect and Difference only filter the
    // receiver.
    for (int32_t n : a) (in_b.count(n) ? both : but_not).push_back(n);
    std::vector<int32_t> either = a;
    std::sort(either.begin(), either.end(), unsigned_less);
    std::set<int32_t> held(a.begin(), a.end());
    for (int32_t n : b) {
      // A number from b is appended only on its first sight, while repeats within a stay.
      if (held.insert(n).second) either.push_back(n);
    }

    CRecordNumberSet x = load(a), y = load(b);
    x.Intersect(y);
    EXPECT_EQ(Entries(x), both);
    CRecordNumberSet d = load(a), e = load(b);
    d.Difference(e);
    EXPECT_EQ(Entries(d), but_not);
    CRecordNumberSet u = load(a);
    u.Union(load(b));
    EXPECT_EQ(Entries(u), either);

    // The same with b ascending, as index lookups hand sets over.
    std::vector<int32_t> ascending = b;
    std::sort(ascending.begin(), ascending.end(), unsigned_less);
    // The first a.size() entries of either are a in unsigned order, the part that does not depend
    // on how b is arranged.
    std::vector<int32_t> either_ascending(either.begin(), either.begin() + a.size());
    for (int32_t n : ascending) {
      if (std::find(either_ascending.begin(), either_ascending.end(), n) == either_ascending.end()) {
        either_ascending.push_back(n);
      }
    }
    CRecordNumberSet v = load(a);
    v.Union(load(ascending));
    EXPECT_EQ(Entries(v), either_ascending);
  }
}

}  // namespace
