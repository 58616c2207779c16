#include "search/engine/record_number_set.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "search/engine/engine_memory.h"

namespace {

bool LessUnsigned(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

bool SortedContains(const int32_t* begin, const int32_t* end, int32_t n) {
  return std::binary_search(begin, end, n, LessUnsigned);
}

}  // namespace

CRecordNumberSet::CRecordNumberSet(const CRecordNumberSet& other) { *this = other; }

CRecordNumberSet& CRecordNumberSet::operator=(const CRecordNumberSet& other) {
  if (this == &other) return *this;
  m_count = 0;
  Reserve(other.m_count);
  if (other.m_count != 0) {
    std::memcpy(m_numbers, other.m_numbers, other.m_count * sizeof(int32_t));
  }
  m_count = other.m_count;
  return *this;
}

CRecordNumberSet::~CRecordNumberSet() { EngineFree(m_numbers); }

void CRecordNumberSet::Grow(uint32_t capacity) {
  // Sizes are computed in 64 bits: a capacity that does not fit the array's byte size is an
  // allocation failure, not a wrapped small array.
  if (capacity > INT32_MAX / sizeof(int32_t)) throw std::bad_alloc();
  // Only [0, m_count) is ever read, so the new array need not be cleared.
  int32_t* numbers =
      static_cast<int32_t*>(EngineAllocateUninitialized(capacity * sizeof(int32_t)));
  if (m_count != 0) std::memcpy(numbers, m_numbers, m_count * sizeof(int32_t));
  EngineFree(m_numbers);
  m_numbers = numbers;
  m_capacity = capacity;
}

void CRecordNumberSet::Push(int32_t n) {
  if (m_count >= m_capacity) {
    // A term with millions of hits copies its numbers a few dozen times; small sets still grow
    // one step at a time (256, 512, 768).
    const uint64_t capacity = GrownCapacity(m_capacity, m_count, kGrowStep);
    if (capacity > UINT32_MAX) throw std::bad_alloc();
    Grow(static_cast<uint32_t>(capacity));
  }
  m_numbers[m_count++] = n;
}

void CRecordNumberSet::Reserve(uint32_t n) {
  if (m_capacity >= n) return;
  const uint64_t capacity = uint64_t{kGrowStep} * ((uint64_t{n} + kGrowStep - 1) / kGrowStep + 1);
  if (capacity > UINT32_MAX) throw std::bad_alloc();
  Grow(static_cast<uint32_t>(capacity));
}

void CRecordNumberSet::Sort() {
  if (m_count < 2) return;
  const auto less = [](int32_t a, int32_t b) {
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
  };
  // Index lookups hand over ascending sets; one pass spares the sort for them.
  if (std::is_sorted(m_numbers, m_numbers + m_count, less)) return;
  std::sort(m_numbers, m_numbers + m_count, less);
}

bool CRecordNumberSet::Contains(int32_t n) const {
  if (m_count == 0) return false;
  return SortedContains(m_numbers, m_numbers + m_count, n);
}

void CRecordNumberSet::Intersect(CRecordNumberSet& other) {
  other.Sort();
  KeepIf([&other](int32_t n) { return other.Contains(n); });
}

void CRecordNumberSet::Difference(CRecordNumberSet& other) {
  other.Sort();
  KeepIf([&other](int32_t n) { return !other.Contains(n); });
}

void CRecordNumberSet::Union(const CRecordNumberSet& other) {
  Sort();
  const uint32_t held = m_count;
  // Index lookups hand over ascending sets; there a repeat follows its first, so no set of the
  // numbers added so far (an allocation per number) is needed to let each enter once.
  if (std::is_sorted(other.m_numbers, other.m_numbers + other.m_count, LessUnsigned)) {
    for (uint32_t i = 0; i < other.m_count; ++i) {
      const int32_t n = other.m_numbers[i];
      if (i > 0 && other.m_numbers[i - 1] == n) continue;
      if (held != 0 && SortedContains(m_numbers, m_numbers + held, n)) continue;
      Push(n);
    }
    return;
  }
  // Numbers already appended from `other`, so that each enters once.
  std::unordered_set<int32_t> added;
  for (uint32_t i = 0; i < other.m_count; ++i) {
    const int32_t n = other.m_numbers[i];
    if (held != 0 && SortedContains(m_numbers, m_numbers + held, n)) continue;
    if (!added.insert(n).second) continue;
    Push(n);
  }
}
