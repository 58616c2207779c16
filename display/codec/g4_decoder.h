// The Group 4 (T.6) row decoder behind CTiffReader: it turns the coded rows of one strip into
// raster rows, one row per call, so that a caller can place or combine each row as it comes.
//
// A row is decoded in two steps. The codes are read into a change list (the pixel positions at
// which the colour changes, nondecreasing, the first a change to black); only when the row's
// codes are complete and valid are the changes painted into the caller's row. A row that fails
// therefore never touches the caller's memory, and painting costs a few operations per 64
// pixels however short the runs are.
#ifndef ETOVASK_DISPLAY_CODEC_G4_DECODER_H_
#define ETOVASK_DISPLAY_CODEC_G4_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace g4 {

// Reads coded bits first bit first, a machine word at a time.
//
// Invariants: the top `avail_` bits of `window_` are the next bits of the stream. The bits
// below them are either 0 or the very bits the data holds at those positions (a word load
// takes whole bytes beyond the ones it counts), so loading those bytes again with OR changes
// nothing. `next_` is the index of the first byte not yet counted into the window; past the end
// of the data the reader feeds 0 bits and `next_` runs on, so Overrun() can tell afterwards
// whether any consumed bit lay beyond the data. Only whole bytes inside the data are ever read.
class BitReader {
 public:
  void Reset(const std::uint8_t* data, std::size_t length, std::uint64_t first_bit,
             bool lsb_first);

  // Makes at least n (<= 32) bits available to Peek and Skip.
  void Ensure(int n) {
    if (avail_ < n) Refill();
  }
  // The next n bits (1 <= n <= avail), first bit most significant.
  std::uint32_t Peek(int n) const { return static_cast<std::uint32_t>(window_ >> (64 - n)); }
  void Skip(int n) {
    window_ <<= n;
    avail_ -= n;
  }
  // True once a consumed bit lay beyond the data.
  bool Overrun() const { return next_ * 8 - static_cast<std::uint64_t>(avail_) > end_bit_; }

 private:
  // Inline with the rest, so that a decoder's copy of the reader lives in registers.
  void Refill();

  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::uint64_t end_bit_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t window_ = 0;
  int avail_ = 0;
  bool lsb_first_ = false;
};

namespace internal {

// Written out byte by byte so that it reads the same on any host; compilers turn it into one
// load and a byte swap.
inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  return std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
         std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
         std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
}

// Mirrors the bits inside each byte (FillOrder 2 data read as FillOrder 1).
inline std::uint64_t ReverseBitsInBytes(std::uint64_t w) {
  w = (w >> 4 & 0x0F0F0F0F0F0F0F0Full) | (w & 0x0F0F0F0F0F0F0F0Full) << 4;
  w = (w >> 2 & 0x3333333333333333ull) | (w & 0x3333333333333333ull) << 2;
  return (w >> 1 & 0x5555555555555555ull) | (w & 0x5555555555555555ull) << 1;
}

}  // namespace internal

inline void BitReader::Refill() {
  // Called with avail_ < 32, so the shift below is by less than 64.
  if (next_ + 8 <= length_) {
    std::uint64_t w = internal::LoadBigEndian64(data_ + next_);
    if (lsb_first_) w = internal::ReverseBitsInBytes(w);
    window_ |= w >> avail_;
    // Count the whole bytes that fitted: avail_ ends at 56..63.
    next_ += static_cast<unsigned>(63 - avail_) >> 3;
    avail_ |= 56;
    return;
  }
  // The last bytes one at a time, then zeros.
  while (avail_ <= 56) {
    std::uint64_t b = next_ < length_ ? data_[next_] : 0;
    if (lsb_first_) b = internal::ReverseBitsInBytes(b);
    window_ |= b << (56 - avail_);
    ++next_;
    avail_ += 8;
  }
}

class RowDecoder {
 public:
  // Sizes the change lists for rows of `width` pixels painted into `stride` bytes
  // (width <= 8 * stride, stride a multiple of 4). False when memory runs out.
  bool Init(std::uint32_t width, std::uint32_t stride);

  // Starts a strip whose codes begin at bit `first_bit` of data[0, length); the row above the
  // first is all white. With `lsb_first` every byte's bits are taken from the least significant
  // bit up (FillOrder 2).
  void StartStrip(const std::uint8_t* data, std::size_t length, std::uint64_t first_bit,
                  bool lsb_first);

  // Decodes the strip's next row into out[0, stride): 1 bits white, the pixels after the width
  // and the pad bytes 0. False when the strip cannot go on (an invalid code, a code past the end
  // of the data, a vertical code going backwards, a full change list); `out` is then untouched
  // and the strip must not be asked for more rows.
  bool DecodeRow(std::uint8_t* out);

 private:
  bool DecodeChanges(std::int32_t** end);
  void Paint(std::uint8_t* out);

  std::int32_t width_ = 0;
  std::uint32_t stride_ = 0;
  // A legal row has at most width + 2 changes (every pixel boundary, plus two at the end); a
  // row that would need more is not a valid code stream.
  std::size_t capacity_ = 0;
  // Two lists of capacity_ + kSentinels entries. The reference list (the row above) always
  // ends in kSentinels copies of the width, so the search for b1 and b2 needs no bounds check.
  static constexpr std::size_t kSentinels = 3;
  std::unique_ptr<std::int32_t[]> lists_;
  std::int32_t* reference_ = nullptr;
  std::int32_t* current_ = nullptr;
  // One bit per pixel (and one word more, for a change at the width), set where an odd number
  // of the current row's changes lie; every change is toggled here as it is appended to the
  // list. All 0 at the start of each row.
  std::unique_ptr<std::uint64_t[]> toggles_;
  std::uint32_t words_ = 0;  // words of 64 pixels covering the stride
  BitReader bits_;
};

}  // namespace g4

#endif  // ETOVASK_DISPLAY_CODEC_G4_DECODER_H_
