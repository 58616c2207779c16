// Process-wide table of buffer slots. A consumer control owns a slot and registers it here; the
// 32-bit handle it gets back is what travels through the automation interface, where the
// original interface passed the address of a pointer that would not fit a 32-bit long. A
// producer control puts a block in the slot named by a handle; the consumer reads it from there.
// The table lives in the shared runtime library, so every control library in the process sees
// the same one.
//
// A slot holds a block together with what its producer knows of the block's size, and the two
// are only ever set together: putting a block, clearing the slot or taking a block back replaces
// both. A size therefore never outlives its block, even when the allocator hands the freed
// block's address to the next one.
//
// Blocks handed through slots are allocated with malloc and released with free, whichever
// library does it; the slot never owns its block, its producer does.
#ifndef ETOVASK_PLATFORM_SLOTS_H_
#define ETOVASK_PLATFORM_SLOTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

using SlotHandle = int32_t;

// Registers a new, empty slot and returns its non-zero positive handle. Handles are not reused
// while the table has unused ones left, so a handle kept past its slot's life resolves to
// nothing rather than to someone else's slot.
SlotHandle RegisterSlot();
// Forgets the handle; the consumer calls this before it dies. Unknown handles are ignored.
void UnregisterSlot(SlotHandle handle);
// Whether `handle` names a registered slot now; false for 0.
bool SlotExists(SlotHandle handle);

// What a producer passes when it cannot say how many bytes its block holds.
inline constexpr std::nullopt_t kSizeUnknown = std::nullopt;

// The producer's hand-off: puts `block` in the slot with its size (a byte count, or kSizeUnknown)
// in one step, replacing whatever block and size the slot held. False, and nothing changes, for
// a handle no slot has.
bool PutBlock(SlotHandle handle, void* block, std::optional<size_t> size);
// Empties the slot, block and size.
void ClearSlot(SlotHandle handle);
// Empties the slot if it still holds `block`, and leaves it alone if someone has put another
// block there since; a producer calls this before it frees a block it handed out.
void TakeBackBlock(SlotHandle handle, const void* block);

// The consumer's half: the block a slot holds, as the consumer may read it.
struct SlotBlock {
  const uint8_t* data = nullptr;
  // The size its producer put it with; empty when that was unknown.
  std::optional<size_t> size;

  // How many bytes may be read, given the length the caller passed along: the caller's length
  // when positive, the block's size when known, the smaller when both are. Empty when neither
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
  BufferSlot() : handle_(RegisterSlot()) {}
  ~BufferSlot() { UnregisterSlot(handle_); }
  BufferSlot(const BufferSlot&) = delete;
  BufferSlot& operator=(const BufferSlot&) = delete;

  SlotHandle handle() const { return handle_; }
  // The block the producer put here last (read it only during a hand-off: the producer may free
  // it at its next call).
  const void* block() const { return BlockInSlot(handle_).data; }

 private:
  const SlotHandle handle_;
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_SLOTS_H_
