// Giving memory the program freed back to the system.
#ifndef ETOVASK_PLATFORM_HEAP_H_
#define ETOVASK_PLATFORM_HEAP_H_

namespace platform {

// Returns the free parts of the heap to the system, so that a long-running program's resident
// size falls after it let go of much memory. Call it after a large release, not after every
// one: it takes a moment.
//
// The allocator keeps freed memory for reuse, in one pool per thread that allocated it, and
// after a large block is freed it raises, on its own, the amount each pool may keep unreturned
// (up to 64 MiB a pool): a server whose roads freed a large file's memory would keep its peak
// for good. The first call therefore also fixes those thresholds at a few mebibytes for the
// rest of the process (allocations from 1 MiB up are mapped and unmapped on their own; a pool
// gives back its free end past 2 MiB), and every call returns the whole free pages.
void ReturnFreedHeap();

}  // namespace platform

#endif  // ETOVASK_PLATFORM_HEAP_H_
