// State that must exist once per process although several modules (the host program and every
// control library) link the static platform library: it lives in the small shared library
// etovask_runtime. Internal to the platform layer.
#ifndef ETOVASK_PLATFORM_RUNTIME_STATE_H_
#define ETOVASK_PLATFORM_RUNTIME_STATE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/messages.h"

namespace platform::runtime {

struct SinkState {
  std::mutex mu;
  MessageSink sink;
};

struct SlotEntry {
  void** cell = nullptr;
  // The block whose size the producer recorded last, and that size; the size is the block's
  // only while the cell still holds that very block.
  const void* sized_block = nullptr;
  size_t size = 0;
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
