#include "display/codec/g4_decoder.h"

#include <algorithm>
#include <new>
#include <utility>

#include "display/codec/g4_codes.h"

namespace g4 {
namespace {

inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t w) {
  p[0] = static_cast<std::uint8_t>(w >> 56);
  p[1] = static_cast<std::uint8_t>(w >> 48);
  p[2] = static_cast<std::uint8_t>(w >> 40);
  p[3] = static_cast<std::uint8_t>(w >> 32);
  p[4] = static_cast<std::uint8_t>(w >> 24);
  p[5] = static_cast<std::uint8_t>(w >> 16);
  p[6] = static_cast<std::uint8_t>(w >> 8);
  p[7] = static_cast<std::uint8_t>(w);
}

inline void StoreBigEndian32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w >> 24);
  p[1] = static_cast<std::uint8_t>(w >> 16);
  p[2] = static_cast<std::uint8_t>(w >> 8);
  p[3] = static_cast<std::uint8_t>(w);
}

// Looks one run code up and consumes it (never a kSubTable entry).
inline RunEntry LookUpRun(BitReader& bits, const RunEntry* table) {
  bits.Ensure(kMaxRunCodeBits);
  const std::uint32_t v = bits.Peek(kMaxRunCodeBits);
  RunEntry e = table[v >> kRunSubBits];
  if (e.kind == kSubTable) e = table[e.run + (v & ((1u << kRunSubBits) - 1))];
  bits.Skip(e.bits);
  return e;
}

// Reads one run: any number of make-up codes, then a terminating code. False on the error
// leaf. Lengths add up saturating at `limit`, which is at least the row width: the caller
// limits positions to the width anyway, and an endless chain of make-up codes must not
// overflow.
inline bool ReadRun(BitReader& bits, const RunEntry* table, std::int32_t limit,
                    std::int32_t* run) {
  RunEntry e = LookUpRun(bits, table);
  std::int32_t total = 0;
  while (e.kind == kMakeUp) {
    total = std::min(total + e.run, limit);
    e = LookUpRun(bits, table);
  }
  if (e.kind == kError) return false;
  *run = std::min(total + e.run, limit);
  return true;
}

// Records a change at `x` (0 <= x <= width) in the toggle bits.
inline void Toggle(std::uint64_t* toggles, std::int32_t x) {
  toggles[x >> 6] ^= (std::uint64_t{1} << 63) >> (x & 63);
}

}  // namespace

void BitReader::Reset(const std::uint8_t* data, std::size_t length, std::uint64_t first_bit,
                      bool lsb_first) {
  data_ = data;
  length_ = length;
  end_bit_ = std::uint64_t{length} * 8;
  next_ = first_bit >> 3;
  window_ = 0;
  avail_ = 0;
  lsb_first_ = lsb_first;
  Refill();
  Skip(static_cast<int>(first_bit & 7));
}

bool RowDecoder::Init(std::uint32_t width, std::uint32_t stride) {
  width_ = static_cast<std::int32_t>(width);
  stride_ = stride;
  capacity_ = std::size_t{width} + 3;
  lists_.reset(new (std::nothrow) std::int32_t[2 * (capacity_ + kSentinels)]);
  words_ = (stride * 8 + 63) / 64;
  toggles_.reset(new (std::nothrow) std::uint64_t[words_ + 1]());
  if (!lists_ || !toggles_) return false;
  reference_ = lists_.get();
  current_ = lists_.get() + capacity_ + kSentinels;
  return true;
}

void RowDecoder::StartStrip(const std::uint8_t* data, std::size_t length, std::uint64_t first_bit,
                            bool lsb_first) {
  bits_.Reset(data, length, first_bit, lsb_first);
  std::fill_n(reference_, kSentinels, width_);  // no changes: an all-white row
  std::fill_n(toggles_.get(), words_ + 1, 0);   // a failed row may have left some
}

bool RowDecoder::DecodeRow(std::uint8_t* out) {
  std::int32_t* end = nullptr;
  if (!DecodeChanges(&end)) return false;
  Paint(out);
  // The row just decoded is the reference of the next one.
  std::fill_n(end, kSentinels, width_);
  std::swap(reference_, current_);
  return true;
}

// T.6 decoding of one row's codes into current_. Positions stay within [0, width]: a0 starts
// at -1 and becomes 0 at the first code, every new change is limited to the width, and pass
// codes move a0 to b2, which the list's sentinels keep at or below the width.
bool RowDecoder::DecodeChanges(std::int32_t** end) {
  const ModeEntry* const modes = ModeTable();
  const RunEntry* const runs[2] = {RunTable(0), RunTable(1)};
  const std::int32_t width = width_;
  const std::int32_t* const reference = reference_;
  const std::int32_t* b = reference;
  std::int32_t* c = current_;
  std::int32_t* const full = current_ + capacity_;
  std::uint64_t* const toggles = toggles_.get();
  // A copy, so that the window stays in registers: stores into the lists could otherwise
  // alias it.
  BitReader bits = bits_;

  std::int32_t a0 = -1;
  int colour = 0;  // 0 white, 1 black
  while (a0 < width) {
    bits.Ensure(kMaxModeCodeBits + 3);
    const ModeEntry m = modes[bits.Peek(kMaxModeCodeBits)];
    bits.Skip(m.bits);
    if (m.mode >= kExtension) {
      // Extension and EOL prefixes: the next 3 bits are skipped and nothing else changes.
      // Past the data the reader feeds zeros, which read as this prefix over and over; the
      // check here is what ends that.
      bits.Skip(3);
      if (bits.Overrun()) return false;
      continue;
    }

    // b1: the first change right of a0 to the colour opposite the current one; b2 the next.
    // Entry i of a list changes to black when i is even and to white when i is odd. The
    // search keeps its place from code to code, stepping back one entry first.
    if (b != reference) --b;
    while (*b <= a0) ++b;
    b += ((b - reference) ^ colour) & 1;
    if (a0 < 0) a0 = 0;

    if (m.mode == kPass) {
      a0 = b[1];
    } else if (m.mode == kHorizontal) {
      std::int32_t run1, run2;
      if (!ReadRun(bits, runs[colour], width, &run1) ||
          !ReadRun(bits, runs[colour ^ 1], width, &run2) || full - c < 2)
        return false;
      c[0] = std::min(a0 + run1, width);
      c[1] = std::min(a0 + run1 + run2, width);
      Toggle(toggles, c[0]);
      Toggle(toggles, c[1]);
      a0 = c[1];
      c += 2;
    } else {
      static constexpr std::int8_t kOffset[] = {0, 1, 2, 3, -1, -2, -3};
      // Limiting to the width matters only for V0 and VR: b1 is at most the width.
      const std::int32_t a1 = std::min(b[0] + kOffset[m.mode], width);
      // A change left of a0 would paint backwards; no encoder writes it.
      if (a1 < a0 || c == full) return false;
      *c++ = a1;
      Toggle(toggles, a1);
      a0 = a1;
      colour ^= 1;
    }
  }
  // A row completed with bits from beyond the data is not a row. Codes read from that feed
  // before this point changed nothing but the current list and the toggles, which the next
  // strip starts afresh.
  if (bits.Overrun()) return false;
  bits_ = bits;
  *end = c;
  return true;
}

// A pixel is white when an even number of changes lie at or left of it. Each change toggled
// its bit in toggles_ (two at one place cancel, as a run of length 0 should), and a prefix XOR
// over each word, carried from word to word, turns toggles into colours 64 pixels at a time.
void RowDecoder::Paint(std::uint8_t* out) {
  std::uint64_t* const t = toggles_.get();
  const std::int32_t width = width_;
  const std::uint32_t stride = stride_;
  const std::uint32_t words = words_;
  std::uint64_t black_before = 0;  // all ones when the pixel left of word w is black
  auto white = [&](std::uint32_t w) {
    std::uint64_t s = t[w];
    // Blank stretches (margins, the gaps between lines of text) keep one colour throughout.
    if (s == 0) return ~black_before;
    t[w] = 0;
    s ^= s >> 1;
    s ^= s >> 2;
    s ^= s >> 4;
    s ^= s >> 8;
    s ^= s >> 16;
    s ^= s >> 32;
    s ^= black_before;
    black_before = 0 - (s & 1);
    return ~s;
  };
  const std::uint32_t inside = static_cast<std::uint32_t>(width) / 64;
  std::uint32_t w = 0;
  for (; w < inside; ++w) StoreBigEndian64(out + 8 * w, white(w));
  // The word holding the width and any pad words: pixels from the width on are black.
  for (; w < words; ++w) {
    const std::int32_t pixels = width - static_cast<std::int32_t>(64 * w);
    const std::uint64_t mask = pixels <= 0 ? 0 : ~std::uint64_t{0} << (64 - pixels);
    const std::uint64_t bits = white(w) & mask;
    if (8 * w + 8 <= stride) {
      StoreBigEndian64(out + 8 * w, bits);
    } else {
      StoreBigEndian32(out + 8 * w, static_cast<std::uint32_t>(bits >> 32));
    }
  }
  t[words] = 0;  // a change at the width, when the width fills the last word
}

}  // namespace g4
