// State that must exist once per process although several modules (the host program and every
// control library) link the static platform library: it lives in the small shared library
// etovask_runtime. Internal to the platform layer.
#ifndef ETOVASK_PLATFORM_RUNTIME_STATE_H_
#define ETOVASK_PLATFORM_RUNTIME_STATE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/messages.h"

namespace platform::runtime {

struct SinkState {
  std::mutex mu;
  MessageSink sink;
};

// One slot: the block in it and the size it was put with, always set together.
struct SlotEntry {
  void* block = nullptr;
  std::optional<size_t> size;
};

struct SlotState {
  std::mutex mu;
  std::unordered_map<int32_t, SlotEntry> slots;
  int32_t next = 1;
};

SinkState& Sink();
SlotState& Slots();

}  // namespace platform::runtime

#endif  // ETOVASK_PLATFORM_RUNTIME_STATE_H_
