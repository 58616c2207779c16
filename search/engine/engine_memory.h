// Growable buffers of the engine (document strings, record-number sets) take their memory here.
// Running out of memory becomes a std::bad_alloc that the request boundary (CSearchEngine::
// ExecuteQuery) turns into a failed call, instead of a silent exit or a truncated answer.
#ifndef ETOVASK_SEARCH_ENGINE_ENGINE_MEMORY_H_
#define ETOVASK_SEARCH_ENGINE_ENGINE_MEMORY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Zero-filled block of `bytes` bytes; throws std::bad_alloc when it cannot be had.
void* EngineAllocate(size_t bytes);
// The same without the zeroing, for arrays that are only ever read up to what was written:
// every search grows record-number arrays, and clearing them first would be wasted work.
void* EngineAllocateUninitialized(size_t bytes);
void EngineFree(void* block);

// Lets tests run out of memory on demand: after `allocations` further successful calls,
// EngineAllocate fails. A negative value removes the limit.
void SetEngineAllocationLimitForTesting(int64_t allocations);

// The capacity a buffer of `capacity` entries grows to when it must hold `needed`: the next whole
// `step` above `needed`, and at least half as much again as now (in whole steps), so a buffer
// filled an entry at a time is copied a logarithmic number of times rather than once per step.
inline uint64_t GrownCapacity(uint64_t capacity, uint64_t needed, uint64_t step) {
  const uint64_t half = (capacity / 2 + step - 1) / step * step;
  return std::max((needed / step + 1) * step, capacity + half);
}

#endif  // ETOVASK_SEARCH_ENGINE_ENGINE_MEMORY_H_
