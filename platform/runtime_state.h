// State that must exist once per process although several modules (the host program and every
// control library) link the static platform library: it lives in the small shared library
// etovask_runtime. Internal to the platform layer.
#ifndef ETOVASK_PLATFORM_RUNTIME_STATE_H_
#define ETOVASK_PLATFORM_RUNTIME_STATE_H_

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/messages.h"

namespace platform::runtime {

struct SinkState {
  std::mutex mu;
  MessageSink sink;
};

struct SlotState {
  std::mutex mu;
  std::unordered_map<int32_t, void**> slots;
  int32_t next = 1;
};

SinkState& Sink();
SlotState& Slots();

}  // namespace platform::runtime

#endif  // ETOVASK_PLATFORM_RUNTIME_STATE_H_
