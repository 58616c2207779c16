#include "platform/runtime_state.h"

namespace platform::runtime {

// Function-local statics: built on first use, so a control loaded early in start-up still finds
// them ready, and never destroyed before the modules using them.
SinkState& Sink() {
  static SinkState* state = new SinkState;
  return *state;
}

SlotState& Slots() {
  static SlotState* state = new SlotState;
  return *state;
}

}  // namespace platform::runtime
