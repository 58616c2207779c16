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

#include <cstddef>
#include <cstdint>
#include <optional>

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

// The producer's half of a hand-off: having stored `block` in the slot, it records how many bytes
// the block holds. The size stays attached to the slot but counts only while the slot holds that
// very block, so a block stored later without a size is never read by an old one. Unknown
// handles are ignored.
void RecordBlockSize(SlotHandle handle, const void* block, size_t size);

// The consumer's half: the block a slot holds, as the consumer may read it.
struct SlotBlock {
  const uint8_t* data = nullptr;
  // The size its producer recorded; empty when it recorded none for this block.
  std::optional<size_t> size;

  // How many bytes may be read, given the length the caller passed along: the caller's length
  // when positive, the recorded size when known, the smaller when both are. Empty when neither
  // bounds the block, which must then not be read at all.
  std::optional<size_t> Readable(long caller_length) const;
};

// The block in the slot named by `handle` as it travelled through automation (a long); a long
// outside the positive 32-bit range names no slot. `data` is null for an unknown handle or an
// empty slot.
SlotBlock BlockInSlot(long handle);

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
