#include "search/engine/engine_memory.h"

#include <cstdlib>
#include <new>

namespace {
// The engine runs on the control's one thread; the limit is a test hook, not shared state that
// production code changes.
int64_t g_allocations_left = -1;
}  // namespace

namespace {

template <typename Get>
void* Allocate(Get get) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  void* block = get();
  if (block == nullptr) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
  return block;
}

}  // namespace

void* EngineAllocate(size_t bytes) {
  return Allocate([bytes] { return std::calloc(bytes == 0 ? 1 : bytes, 1); });
}

void* EngineAllocateUninitialized(size_t bytes) {
  return Allocate([bytes] { return std::malloc(bytes == 0 ? 1 : bytes); });
}

void EngineFree(void* block) { std::free(block); }

void SetEngineAllocationLimitForTesting(int64_t allocations) {
  g_allocations_left = allocations < 0 ? -1 : allocations;
}
