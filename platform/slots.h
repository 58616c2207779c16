// Process-wide table of buffer slots. A consumer control owns a slot (a cell that will hold the
// address of a block another control hands out) and registers it here; the 32-bit handle it gets
// back is what travels through the automation interface in place of the slot's address, which
// would not fit a 32-bit long. The table lives in the shared runtime library, so every control
// library in the process sees the same one.
//
// Blocks handed through slots are allocated with malloc and released with free, whichever
// library does it.
#ifndef ETOVASK_PLATFORM_SLOTS_H_
#define ETOVASK_PLATFORM_SLOTS_H_

#include <cstdint>

namespace platform {

using SlotHandle = int32_t;

// Registers `slot` and returns a non-zero positive handle for it. Handles are not reused while
// the table has unused ones left, so a handle kept past its slot's life resolves to nothing
// rather than to someone else's slot. 0 only when `slot` is null.
SlotHandle RegisterSlot(void** slot);
// Forgets the handle; the consumer calls this before its slot dies. Unknown handles are ignored.
void UnregisterSlot(SlotHandle handle);
// The slot of a registered handle; nullptr for 0 and for any handle not registered now.
void** ResolveSlot(SlotHandle handle);

// Registers a slot for the life of the object: what a consumer control holds as a member.
class BufferSlot {
 public:
  BufferSlot() : handle_(RegisterSlot(&block_)) {}
  ~BufferSlot() { UnregisterSlot(handle_); }
  BufferSlot(const BufferSlot&) = delete;
  BufferSlot& operator=(const BufferSlot&) = delete;

  SlotHandle handle() const { return handle_; }
  // The block the producer stored last (it may have freed it since; read only during a hand-off).
  void* block() const { return block_; }

 private:
  void* block_ = nullptr;
  SlotHandle handle_;
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_SLOTS_H_
