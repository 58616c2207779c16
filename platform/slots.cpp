#include "platform/slots.h"

#include <limits>

#include "platform/runtime_state.h"

namespace platform {

SlotHandle RegisterSlot(void** slot) {
  if (slot == nullptr) return 0;
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  // Hand out handles in rising order, wrapping past INT32_MAX and skipping live ones; the
  // table can never hold 2^31 slots, so the search ends.
  while (s.slots.count(s.next) != 0) {
    s.next = s.next == std::numeric_limits<int32_t>::max() ? 1 : s.next + 1;
  }
  const SlotHandle h = s.next;
  s.next = s.next == std::numeric_limits<int32_t>::max() ? 1 : s.next + 1;
  s.slots.emplace(h, slot);
  return h;
}

void UnregisterSlot(SlotHandle handle) {
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  s.slots.erase(handle);
}

void** ResolveSlot(SlotHandle handle) {
  if (handle == 0) return nullptr;
  runtime::SlotState& s = runtime::Slots();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.slots.find(handle);
  return it == s.slots.end() ? nullptr : it->second;
}

}  // namespace platform
