/*
 * Adjusts and trims glibc's malloc for the whole process; without glibc all three functions do
 * nothing.
 */
#include "platform/heap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepLargeBlocksApart() {
#if defined(__GLIBC__)
  static std::once_flag fixed;
  // Setting either threshold also stops glibc from adjusting them by itself.
  std::call_once(fixed, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
  });
#endif
}

void LimitHeapPools(int pools) {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, pools);
#else
  (void)pools;
#endif
}

void ReturnFreedHeap() {
  KeepLargeBlocksApart();
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace platform
