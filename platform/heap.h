// Giving memory the program freed back to the system.
#ifndef ETOVASK_PLATFORM_HEAP_H_
#define ETOVASK_PLATFORM_HEAP_H_

namespace platform {

// Returns the free parts of the heap to the system, so that a long-running program's resident
// size falls after it let go of much memory. Call it after a large release, not after every
// one: it takes a moment.
//
// The first call also fixes the allocator's thresholds (KeepLargeBlocksApart), and every call
// returns the whole free pages.
void ReturnFreedHeap();

// The allocator keeps freed memory for reuse, in one pool per thread that allocated it, and
// after a large block is freed it raises, on its own, the amount each pool may keep unreturned
// (up to 64 MiB a pool): a server whose roads freed a large file's memory, or whose sessions
// built a whole-dictionary reply, would keep its peak for good. This fixes those thresholds at
// a few mebibytes for the rest of the process: allocations from 1 MiB up are mapped for
// themselves and go back to the system when freed; a pool gives back its free end past 2 MiB.
// A long-running program calls it at start; calling it again does nothing.
void KeepLargeBlocksApart();

// Caps the allocator's per-thread pools at `pools`. Each pool reserves 64 MiB of address space,
// and by default there may be eight per core: under an address-space limit a server of many
// threads would spend it on pools rather than on the memory its work needs. Call it at start,
// before the threads that allocate.
void LimitHeapPools(int pools);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_HEAP_H_
