// Large buffers kept for a moment after a call, so that the next call needing as much room takes
// it back instead of having the system map and fault in fresh pages.
//
// A whole-dictionary search builds a document of megabytes, copies it into the reply and sends
// it. Blocks of a mebibyte or more are mapped for themselves and returned when freed
// (KeepLargeBlocksApart), so each of those buffers would cost a mapping, a page fault per page
// and an unmapping at every call: most of such a call's time. Kept here, a buffer's room serves
// the next large call as it is.
//
// Invariants: a buffer is kept only when its room is at least kLargeBytes; all buffers kept hold
// at most kMostKeptBytes together (the oldest go first); a buffer nobody took back for kKeepNs
// is freed, by the next Give or Take or, in a process gone quiet, by a thread of the room's own
// (started at the first Give, with a small stack). KeptBytes is the room of the buffers on the
// list, always: a buffer leaves the count as it leaves the list, and when memory to take it out
// runs short it is freed at once instead. Running out of memory never ends the room's thread,
// nor makes Give throw.
// A buffer handed out by Take holds whatever it held: its taker replaces the contents.
#ifndef ETOVASK_PLATFORM_SPARE_ROOM_H_
#define ETOVASK_PLATFORM_SPARE_ROOM_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace platform {

class SpareRoom {
 public:
  static constexpr size_t kLargeBytes = size_t{1} << 20;
  static constexpr size_t kMostKeptBytes = size_t{64} << 20;
  static constexpr int64_t kKeepNs = 1000000000;

  // Keeps `buffer` (moved from) when `room_bytes`, the room it holds, is large; otherwise
  // leaves it to its owner. Buffer is any type with a move constructor: kept buffers are told
  // apart by type, so a Take of one type never gets another.
  template <typename Buffer>
  static void Give(Buffer&& buffer, size_t room_bytes) {
    if (room_bytes < kLargeBytes) return;
    using Plain = std::remove_reference_t<Buffer>;
    Plain* kept;
    try {
      kept = new Plain(std::move(buffer));
    } catch (...) {
      return;  // no memory to keep it in: it stays with its owner, who frees it
    }
    Keep(Tag<Plain>(), kept, room_bytes, [](void* k) { delete static_cast<Plain*>(k); });
  }

  // Moves into *buffer the kept buffer of its type with the least room of at least
  // `room_bytes`, and returns true; false, *buffer untouched, when none is kept or the room
  // asked for is not large (the allocator serves that as well). What *buffer held before is
  // freed.
  template <typename Buffer>
  static bool Take(Buffer* buffer, size_t room_bytes) {
    if (room_bytes < kLargeBytes) return false;
    void* kept = Find(Tag<Buffer>(), room_bytes);
    if (kept == nullptr) return false;
    Buffer* taken = static_cast<Buffer*>(kept);
    *buffer = std::move(*taken);
    delete taken;
    return true;
  }

  // Frees every buffer kept now. For tests and measurements.
  static void FreeAll();
  // The room the buffers kept now hold together. For tests and measurements.
  static size_t KeptBytes();
  // Puts `now_ns` in the place of the steady clock (in nanoseconds) that the keep time is
  // measured by, or the steady clock back with nullptr, so that a test decides when a buffer's
  // time is up instead of a machine's speed. The room's thread reads it whenever it wakes (at
  // most kKeepNs of real time apart); a stand-in must never go back.
  static void SetClockForTesting(int64_t (*now_ns)());

 private:
  using Destroy = void (*)(void*);
  // One tag per buffer type: the address of a static of that type's own instantiation.
  template <typename Buffer>
  static const void* Tag() {
    static const char tag = 0;
    return &tag;
  }
  static void Keep(const void* tag, void* buffer, size_t room_bytes, Destroy destroy);
  static void* Find(const void* tag, size_t room_bytes);
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_SPARE_ROOM_H_
