// A test hook that makes chosen allocations fail, so that a test can show that running out of
// memory at one of them fails a call or frees a buffer early, and ends neither a thread nor the
// process.
//
// A site is a place just before an allocation whose failure matters; code there calls
// MayFailAllocation(site), which throws std::bad_alloc when a test has asked that site to fail,
// as the allocation itself would. Unarmed, a site costs one relaxed load.
#ifndef ETOVASK_PLATFORM_ALLOCATION_SEAM_H_
#define ETOVASK_PLATFORM_ALLOCATION_SEAM_H_

#include <atomic>

namespace platform {

enum class AllocationSite {
  kSpareRoomSweep,  // the spare room's own thread, taking out the buffers it frees
  kSpareRoomKeep,   // a buffer given to the spare room, added to its list
  kSpareRoomTakeOut,  // a Give or Take taking out the buffers the spare room frees
  kServerAccept,    // the server's accept thread, making its list of sockets to watch
  kServerAdmit,     // the server's accept thread, taking a new connection in
  kServerRead,      // a session reading its client's next PDU
  kServerReply,     // a call's reply, as it is built
  kServerLog,       // a line of the server's log
  kCount
};

namespace allocation_seam_internal {
extern std::atomic<bool> g_armed;
void ThrowIfArmed(AllocationSite site);
}  // namespace allocation_seam_internal

// Makes the next `count` passes through `site` fail (0 disarms it). For tests.
void FailAllocationsAt(AllocationSite site, int count);
// The failures asked for at `site` that have not happened yet. For tests.
int FailuresPendingAt(AllocationSite site);

// Throws std::bad_alloc when a test asked `site` to fail.
inline void MayFailAllocation(AllocationSite site) {
  if (allocation_seam_internal::g_armed.load(std::memory_order_relaxed)) {
    allocation_seam_internal::ThrowIfArmed(site);
  }
}

}  // namespace platform

#endif  // ETOVASK_PLATFORM_ALLOCATION_SEAM_H_
