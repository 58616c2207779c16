/*
 * Hands out integer handles and maps each to a block pointer and its size, all under the one mutex
 * of the shared SlotState. Registration adds an empty entry, PutBlock and TakeBackBlock replace
 * its contents, and BlockInSlot copies them out. The lock covers the entry, not the bytes it
 * points to, so a returned pointer is good only while its producer keeps the block.
 */
#include "platform/slots.h"

#include <algorithm>
#include <limits>

#include "platform/runtime_state.h"

namespace platform {

SlotHandle RegisterSlot() {
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  // Hand out handles in rising order, wrapping past INT32_MAX and skipping live ones; the
  // table can never hold 2^31 slots, so the search ends.
  while (s.slots.count(s.next) != 0) {
    s.next = s.next == std::numeric_limits<int32_t>::max() ? 1 : s.next + 1;
  }
  const SlotHandle h = s.next;
  // Moving on at once, rather than taking the lowest free number, keeps a just-released handle
  // unused until the counter has gone round.
  s.next = s.next == std::numeric_limits<int32_t>::max() ? 1 : s.next + 1;
  s.slots.emplace(h, runtime::SlotEntry{});
  return h;
}

void UnregisterSlot(SlotHandle handle) {
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  s.slots.erase(handle);
}

bool SlotExists(SlotHandle handle) {
  if (handle == 0) return false;
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.slots.count(handle) != 0;
}

bool PutBlock(SlotHandle handle, void* block, std::optional<size_t> size) {
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.slots.find(handle);
  if (it == s.slots.end()) return false;
  // An empty slot has no size to speak of, whatever the caller said.
  it->second = runtime::SlotEntry{block, block != nullptr ? size : kSizeUnknown};
  return true;
}

void ClearSlot(SlotHandle handle) { PutBlock(handle, nullptr, kSizeUnknown); }

void TakeBackBlock(SlotHandle handle, const void* block) {
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.slots.find(handle);
  if (it != s.slots.end() && it->second.block == block) it->second = runtime::SlotEntry{};
}

SlotBlock BlockInSlot(long handle) {
  SlotBlock out;
  // Tested before the cast: where long has 64 bits, 4294967297 would otherwise narrow to 1 and
  // name another slot.
  if (handle <= 0 || handle > std::numeric_limits<SlotHandle>::max()) return out;
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.slots.find(static_cast<SlotHandle>(handle));
  if (it == s.slots.end()) return out;
  out.data = static_cast<const uint8_t*>(it->second.block);
  out.size = it->second.size;
  return out;
}

std::optional<size_t> SlotBlock::Readable(long caller_length) const {
  if (caller_length > 0) {
    const size_t given = static_cast<size_t>(caller_length);
    // A length of 100 for a block of 60 gives 60.
    return size ? std::min(given, *size) : given;
  }
  return size;
}

}  // namespace platform
