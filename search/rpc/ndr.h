// NDR 2.0 encoding of the primitive types SearchServer uses.
//
// Alignment is relative to the start of the stub data, which is how NDR defines it. The writer
// always produces little-endian data (we always announce that representation); the reader
// honours whichever integer byte order the peer announced. The reader never reads past its
// buffer: every accessor reports failure instead, and after the first failure every further
// read fails too, so a caller may check once at the end.
//
// The accessors every stub and header goes through are defined here, where the compiler can
// fold their alignment and bound checks into the caller.
#ifndef ETOVASK_SEARCH_RPC_NDR_H_
#define ETOVASK_SEARCH_RPC_NDR_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "search/rpc/search_server_interface.h"

namespace search_rpc {

// The two little-endian stores everything this side writes is made of.
inline void StoreShort(uint8_t* to, uint16_t v) {
  to[0] = static_cast<uint8_t>(v);
  to[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLong(uint8_t* to, uint32_t v) {
  StoreShort(to, static_cast<uint16_t>(v));
  StoreShort(to + 2, static_cast<uint16_t>(v >> 16));
}

// The referent of a unique pointer that is present: any non-zero value will do; this is the
// customary first one.
inline constexpr uint32_t kFirstReferent = 0x00020000;

class NdrWriter {
 public:
  // Writes into a buffer of its own. Headers, requests and small replies fit in the first
  // block, so building one costs a single allocation rather than one per doubling.
  NdrWriter() : out_(&own_) { own_.reserve(kFirstBlock); }
  // Appends to *out, which the caller keeps from one stub to the next so that its room is
  // reused; the stub data, and so its alignment, starts at out's present end.
  explicit NdrWriter(std::vector<uint8_t>* out) : out_(out), origin_(out->size()) {}
  // out_ may point into the writer itself.
  NdrWriter(const NdrWriter&) = delete;
  NdrWriter& operator=(const NdrWriter&) = delete;

  // Room for n bytes in all, for a stub whose size is known in advance.
  void Reserve(size_t n) { out_->reserve(origin_ + n); }
  void Align(size_t n) {
    const size_t pad = (n - (out_->size() - origin_) % n) % n;
    if (pad != 0) out_->resize(out_->size() + pad);
  }
  void Small(uint8_t v) { out_->push_back(v); }
  void Short(uint16_t v) {
    Align(2);
    StoreShort(Grow(2), v);
  }
  void Long(uint32_t v) {
    Align(4);
    StoreLong(Grow(4), v);
  }
  // [string] wchar_t*: maximum count, offset 0, actual count, the units and their NUL. The text
  // ends at its first NUL or at the end of the view.
  void ConformantVaryingString(std::u16string_view text);
  // [out] unique pointer to a conformant array: referent (0 for none), conformance, elements.
  void UniqueUnitArray(const char16_t* units, size_t count, bool present);
  void UniqueByteArray(const uint8_t* bytes, size_t count, bool present);

  const std::vector<uint8_t>& data() const { return *out_; }
  std::vector<uint8_t>& data() { return *out_; }

 private:
  static constexpr size_t kFirstBlock = 128;

  // n more bytes at the end, to be written by the caller.
  uint8_t* Grow(size_t n) {
    const size_t at = out_->size();
    out_->resize(at + n);
    return out_->data() + at;
  }

  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_;
  size_t origin_ = 0;
};

class NdrReader {
 public:
  NdrReader(std::span<const uint8_t> data, bool little_endian)
      : data_(data), little_endian_(little_endian) {}

  bool Align(size_t n) {
    const size_t pad = (n - pos_ % n) % n;
    if (!Need(pad)) return false;
    pos_ += pad;
    return true;
  }
  bool Small(uint8_t* v) {
    if (!Need(1)) return false;
    *v = data_[pos_++];
    return true;
  }
  bool Short(uint16_t* v) {
    if (!Align(2) || !Need(2)) return false;
    const uint8_t a = data_[pos_], b = data_[pos_ + 1];
    *v = little_endian_ ? static_cast<uint16_t>(a | b << 8) : static_cast<uint16_t>(b | a << 8);
    pos_ += 2;
    return true;
  }
  bool Long(uint32_t* v) {
    if (!Align(4) || !Need(4)) return false;
    const uint8_t* p = data_.data() + pos_;
    *v = little_endian_ ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                        : (p[3] | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24);
    pos_ += 4;
    return true;
  }
  // Reads count units of two bytes each into *units (a vector or string of char16_t), converting
  // byte order; fails before allocating when the buffer cannot hold them. The room *units
  // already has is reused.
  template <typename UnitString>
  bool Units(uint32_t count, UnitString* units) {
    static_assert(sizeof(typename UnitString::value_type) == 2);
    if (count > 0 && !Align(2)) return false;
    // Checked against what is actually there, so a forged count costs no allocation.
    const size_t n = static_cast<size_t>(count) * 2;
    if (!Need(n)) return false;
    units->resize(count);
    const uint8_t* from = data_.data() + pos_;
    if (little_endian_ == (std::endian::native == std::endian::little)) {
      if (count > 0) std::memcpy(units->data(), from, n);
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t a = from[2 * i], b = from[2 * i + 1];
        (*units)[i] = little_endian_ ? static_cast<char16_t>(a | b << 8)
                                     : static_cast<char16_t>(b | a << 8);
      }
    }
    pos_ += n;
    return true;
  }
  bool Bytes(uint32_t count, std::vector<uint8_t>* bytes);
  bool Skip(size_t n) {
    if (!Need(n)) return false;
    pos_ += n;
    return true;
  }
  // Reads a UUID in the peer's byte order.
  bool ReadUuid(Uuid* uuid);

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

 private:
  bool Need(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) ok_ = false;
    return ok_;
  }

  std::span<const uint8_t> data_;
  bool little_endian_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Reads a [string] wchar_t* argument, at most max_units units including the NUL. Fails on a
// non-zero offset, an actual count beyond the maximum, an empty or unterminated string.
bool ReadConformantVaryingString(NdrReader* in, uint32_t max_units, std::u16string* text);

}  // namespace search_rpc

#endif  // ETOVASK_SEARCH_RPC_NDR_H_
