#include "platform/spare_room.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/allocation_seam.h"

namespace platform {
namespace {

std::atomic<int64_t (*)()> g_clock{nullptr};

int64_t SteadyNs() {
  if (int64_t (*now_ns)() = g_clock.load(std::memory_order_acquire)) return now_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Kept {
  const void* tag;
  void* buffer;
  size_t bytes;
  int64_t since_ns;
  void (*destroy)(void*);
};

// The buffers kept, oldest first. Never destroyed, so that buffers given at exit still find it;
// its thread lives as long as the process.
struct Room {
  std::mutex mutex;  // guards what follows
  std::condition_variable kept_one;
  std::vector<Kept> kept;
  size_t bytes = 0;
  bool sweeper_started = false;

  // Takes out of the list, for freeing outside the lock, the buffers kept since before
  // `before_ns`, and the oldest ones while more than `most` bytes are kept. The count of bytes
  // drops only with the buffers it counts: when there is no memory to list them in `out`, they
  // are freed here, under the lock, which is slower for the others but loses nothing. Never
  // throws, so that neither the room's thread nor a call giving back a buffer can fail here.
  void TakeOutLocked(int64_t before_ns, size_t most, std::vector<Kept>* out,
                     platform::AllocationSite site) noexcept {
    size_t n = 0;
    for (size_t left = bytes; n < kept.size() && (kept[n].since_ns < before_ns || left > most);
         ++n) {
      left -= kept[n].bytes;
    }
    if (n == 0) return;
    bool listed = false;
    try {
      platform::MayFailAllocation(site);
      out->reserve(out->size() + n);
      listed = true;
    } catch (...) {
    }
    for (size_t i = 0; i < n; ++i) {
      if (listed) {
        out->push_back(kept[i]);  // room reserved: does not allocate
      } else {
        kept[i].destroy(kept[i].buffer);
      }
      bytes -= kept[i].bytes;
    }
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // The room's thread. Nothing it does may end the process: taking buffers out does not
  // throw, and should a wait ever fail, it waits again.
  void Sweep() {
    for (;;) {
      try {
        SweepUntilFailure();
      } catch (...) {
      }
    }
  }

  void SweepUntilFailure() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (kept.empty()) {
        kept_one.wait(lock);
        continue;
      }
      const int64_t due = kept.front().since_ns + SpareRoom::kKeepNs;
      const int64_t now = SteadyNs();
      if (now < due) {
        kept_one.wait_for(lock, std::chrono::nanoseconds(due - now));
        continue;
      }
      std::vector<Kept> expired;
      TakeOutLocked(now - SpareRoom::kKeepNs + 1, SpareRoom::kMostKeptBytes, &expired,
                    platform::AllocationSite::kSpareRoomSweep);
      lock.unlock();
      for (const Kept& k : expired) k.destroy(k.buffer);
      lock.lock();
    }
  }
};

// The sweeper needs next to no stack; a default one would take 8 MiB of address space, which
// a server under an address-space limit needs for its sessions.
bool StartSweeper(Room* room) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attributes,
      [](void* r) -> void* {
        static_cast<Room*>(r)->Sweep();
        return nullptr;
      },
      room);
  pthread_attr_destroy(&attributes);
  return error == 0;
}

Room& TheRoom() {
  static Room* room = new Room;
  return *room;
}

void Free(const std::vector<Kept>& buffers) {
  for (const Kept& k : buffers) k.destroy(k.buffer);
}

}  // namespace

void SpareRoom::Keep(const void* tag, void* buffer, size_t room_bytes, Destroy destroy) {
  Room& r = TheRoom();
  std::vector<Kept> freed;
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    try {
      if (!r.sweeper_started) r.sweeper_started = StartSweeper(&r);
      // Without its thread nothing would free the buffer in a quiet process: not kept.
      if (r.sweeper_started) {
        MayFailAllocation(AllocationSite::kSpareRoomKeep);
        r.kept.push_back({tag, buffer, room_bytes, SteadyNs(), destroy});
        r.bytes += room_bytes;
        kept = true;
      }
    } catch (...) {
      // No memory to keep it: it is freed below, as it would have been.
    }
    r.TakeOutLocked(SteadyNs() - kKeepNs, kMostKeptBytes, &freed,
                    AllocationSite::kSpareRoomTakeOut);
    r.kept_one.notify_one();
  }
  if (!kept) destroy(buffer);
  Free(freed);
}

void* SpareRoom::Find(const void* tag, size_t room_bytes) {
  Room& r = TheRoom();
  std::vector<Kept> freed;
  void* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.TakeOutLocked(SteadyNs() - kKeepNs, kMostKeptBytes, &freed,
                    AllocationSite::kSpareRoomTakeOut);
    size_t best = r.kept.size();
    for (size_t i = 0; i < r.kept.size(); ++i) {
      const Kept& k = r.kept[i];
      if (k.tag != tag || k.bytes < room_bytes) continue;
      if (best == r.kept.size() || k.bytes < r.kept[best].bytes) best = i;
    }
    if (best < r.kept.size()) {
      found = r.kept[best].buffer;
      r.bytes -= r.kept[best].bytes;
      r.kept.erase(r.kept.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
  Free(freed);
  return found;
}

void SpareRoom::FreeAll() {
  Room& r = TheRoom();
  std::vector<Kept> freed;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    freed.swap(r.kept);
    r.bytes = 0;
  }
  Free(freed);
}

void SpareRoom::SetClockForTesting(int64_t (*now_ns)()) {
  g_clock.store(now_ns, std::memory_order_release);
}

size_t SpareRoom::KeptBytes() {
  Room& r = TheRoom();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.bytes;
}

}  // namespace platform
