// NDR 2.0 encoding of the primitive types SearchServer uses.
//
// Alignment is relative to the start of the stub data, which is how NDR defines it. The writer
// always produces little-endian data (we always announce that representation); the reader
// honours whichever integer byte order the peer announced. The reader never reads past its
// buffer: every accessor reports failure instead, and after the first failure every further
// read fails too, so a caller may check once at the end.
#ifndef ETOVASK_SEARCH_RPC_NDR_H_
#define ETOVASK_SEARCH_RPC_NDR_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "search/rpc/search_server_interface.h"

namespace search_rpc {

class NdrWriter {
 public:
  // Headers, requests and small replies fit in the first block, so building one costs a
  // single allocation rather than one per doubling.
  NdrWriter() { out_.reserve(kFirstBlock); }
  // Room for n bytes in all, for a stub whose size is known in advance.
  void Reserve(size_t n) { out_.reserve(n); }
  void Align(size_t n);
  void Small(uint8_t v) { out_.push_back(v); }
  void Short(uint16_t v);
  void Long(uint32_t v);
  // [string] wchar_t*: maximum count, offset 0, actual count, the units and their NUL. The text
  // ends at its first NUL or at the end of the view.
  void ConformantVaryingString(std::u16string_view text);
  // [out] unique pointer to a conformant array: referent (0 for none), conformance, elements.
  void UniqueUnitArray(const char16_t* units, size_t count, bool present);
  void UniqueByteArray(const uint8_t* bytes, size_t count, bool present);

  const std::vector<uint8_t>& data() const { return out_; }
  std::vector<uint8_t>& data() { return out_; }

 private:
  static constexpr size_t kFirstBlock = 128;
  std::vector<uint8_t> out_;
};

class NdrReader {
 public:
  NdrReader(std::span<const uint8_t> data, bool little_endian)
      : data_(data), little_endian_(little_endian) {}

  bool Align(size_t n);
  bool Small(uint8_t* v);
  bool Short(uint16_t* v);
  bool Long(uint32_t* v);
  // Reads count units of two bytes each, converting byte order; fails before allocating when the
  // buffer cannot hold them.
  bool Units(uint32_t count, std::vector<char16_t>* units);
  bool Bytes(uint32_t count, std::vector<uint8_t>* bytes);
  bool Skip(size_t n);
  // Reads a UUID in the peer's byte order.
  bool ReadUuid(Uuid* uuid);

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

 private:
  bool Need(size_t n);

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
