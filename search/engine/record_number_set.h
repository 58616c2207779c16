// CRecordNumberSet: the growable array of record numbers that every search fills and the
// executor combines and writes out. It is sorted only where an operation says so.
//
// Record numbers are stored as int32 but ordered and compared as unsigned 32-bit values, so that
// Sort and Contains agree on every number a caller can push.
#ifndef ETOVASK_SEARCH_ENGINE_RECORD_NUMBER_SET_H_
#define ETOVASK_SEARCH_ENGINE_RECORD_NUMBER_SET_H_

#include <cstdint>

class CRecordNumberSet {
 public:
  static constexpr uint32_t kGrowStep = 256;

  CRecordNumberSet() = default;
  CRecordNumberSet(const CRecordNumberSet& other);
  CRecordNumberSet& operator=(const CRecordNumberSet& other);
  virtual ~CRecordNumberSet();

  // Appends n; a full array grows by half its size, rounded up to whole steps of 256 entries.
  // Throws std::bad_alloc.
  void Push(int32_t n);
  // When the capacity is below n: capacity := 256 * (ceil(n / 256) + 1).
  void Reserve(uint32_t n);
  void Sort();
  // Halving search; the entries must be sorted.
  bool Contains(int32_t n) const;
  // These three keep the order of this set's surviving entries (Union sorts this set first).
  void Intersect(CRecordNumberSet& other);
  void Difference(CRecordNumberSet& other);
  void Union(const CRecordNumberSet& other);

  int32_t GetCount() const { return static_cast<int32_t>(m_count); }
  uint32_t GetCapacity() const { return m_capacity; }
  int32_t GetAt(int32_t i) const { return m_numbers[i]; }
  const int32_t* Data() const { return m_numbers; }
  // Forgets the entries, keeps the array.
  void Clear() { m_count = 0; }
  // Keeps the entries for which keep(n) is true, in their order.
  template <typename Keep>
  void KeepIf(Keep keep) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
      if (keep(m_numbers[i])) m_numbers[out++] = m_numbers[i];
    }
    m_count = out;
  }

 private:
  void Grow(uint32_t capacity);

  int32_t* m_numbers = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
};

#endif  // ETOVASK_SEARCH_ENGINE_RECORD_NUMBER_SET_H_
