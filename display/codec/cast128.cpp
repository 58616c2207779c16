/*
 * Implements a 64-bit block cipher built from sixteen Feistel rounds, together with the key-buffer
 * handling of its base class. SetKey has to succeed first: it copies the key into owned buffers,
 * reorders its bytes and runs KeySchedule to fill masking_ and rotation_. Encryption and
 * decryption then only read those two arrays, through templates whose bool argument fixes the
 * direction at compile time. Single blocks go through CryptBlock, while the ECB calls work on
 * pairs and hand an odd last block to CryptBlock.
 */
#include "display/codec/cast128.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "display/codec/cast128_sboxes.h"

namespace {

using cast128_detail::kSBox;

// Overwrites key material in a way the optimiser may not drop as a dead store.
void Wipe(void* p, std::size_t n) {
  volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
  while (n--) *v++ = 0;
}

// The words of key and blocks are little-endian in memory (see the header).
inline std::uint32_t LoadWord(const std::uint8_t* p) {
  // Widening each byte before the shift keeps the arithmetic unsigned; a plain byte would promote
  // to int, and shifting a large p[3] by 24 would reach the sign bit. Bytes 78 56 34 12 (hex) load
  // as 0x12345678.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void StoreWord(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// The mask lets the round functions pass a shifted word without trimming it: for 0x12345678, index
// >> 16 is 0x1234 and selects entry 0x34.
inline std::uint32_t S(int box, std::uint32_t index) { return kSBox[box][index & 0xFF]; }

// The three round functions; Ia is the most significant byte of I.
inline std::uint32_t F1(std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
  // Sums and differences wrap modulo 2^32, which the cipher relies on. Masking the rotation with
  // 31 discards the upper bits of the subkey, and a count of 0 leaves the word unchanged.
  const std::uint32_t i = std::rotl(km + d, static_cast<int>(kr & 31));
  return ((S(0, i >> 24) ^ S(1, i >> 16)) - S(2, i >> 8)) + S(3, i);
}
inline std::uint32_t F2(std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
  const std::uint32_t i = std::rotl(km ^ d, static_cast<int>(kr & 31));
  return ((S(0, i >> 24) - S(1, i >> 16)) + S(2, i >> 8)) ^ S(3, i);
}
inline std::uint32_t F3(std::uint32_t d, std::uint32_t km, std::uint32_t kr) {
  // Operand order matters here: the data is subtracted from the subkey, not the other way round.
  const std::uint32_t i = std::rotl(km - d, static_cast<int>(kr & 31));
  return ((S(0, i >> 24) + S(1, i >> 16)) ^ S(2, i >> 8)) - S(3, i);
}

// The round type follows the round number; templated so each unrolled round calls its own.
template <int kRound>
inline std::uint32_t RoundF(std::uint32_t d, const std::uint32_t* km, const std::uint32_t* kr) {
  // kRound counts from 0, so rounds 0, 3, ..., 15 use F1. Deciphering passes the same index as the
  // enciphering round it undoes and therefore gets the same function and subkeys.
  if constexpr (kRound % 3 == 0) return F1(d, km[kRound], kr[kRound]);
  else if constexpr (kRound % 3 == 1) return F2(d, km[kRound], kr[kRound]);
  else return F3(d, km[kRound], kr[kRound]);
}

// One word of the RFC's key-schedule notation: bytes b[i0..i0+3], b[i0] most significant.
inline std::uint32_t Word(const std::uint8_t* b, int i0) {
  return std::uint32_t{b[i0]} << 24 | std::uint32_t{b[i0 + 1]} << 16 |
         std::uint32_t{b[i0 + 2]} << 8 | std::uint32_t{b[i0 + 3]};
}
inline void SetWord(std::uint8_t* b, int i0, std::uint32_t w) {
  b[i0] = static_cast<std::uint8_t>(w >> 24);
  b[i0 + 1] = static_cast<std::uint8_t>(w >> 16);
  b[i0 + 2] = static_cast<std::uint8_t>(w >> 8);
  b[i0 + 3] = static_cast<std::uint8_t>(w);
}

// S5..S8 of the schedule are kSBox[4..7].
inline std::uint32_t S5(std::uint8_t i) { return kSBox[4][i]; }
inline std::uint32_t S6(std::uint8_t i) { return kSBox[5][i]; }
inline std::uint32_t S7(std::uint8_t i) { return kSBox[6][i]; }
inline std::uint32_t S8(std::uint8_t i) { return kSBox[7][i]; }

// Produces 32 subkeys K1..K32 from the 16 key bytes x (RFC 2144, section 2.4).
void KeySchedule(std::uint8_t x[16], std::uint32_t k[32]) {
  std::uint8_t z[16];
  // The second pass repeats the same formulas but starts from the x that the first one left
  // behind, which is why its sixteen subkeys differ. Resetting x between passes would make both
  // halves of k equal.
  for (int half = 0; half < 2; ++half) {
    std::uint32_t* out = k + 16 * half;
    SetWord(z, 0, Word(x, 0) ^ S5(x[13]) ^ S6(x[15]) ^ S7(x[12]) ^ S8(x[14]) ^ S7(x[8]));
    // The statements cannot be reordered: this one indexes with z[0..3] just written above, and
    // the next two depend on z[4..7] and z[8..11] in the same way. The later updates of x chain
    // likewise.
    SetWord(z, 4, Word(x, 8) ^ S5(z[0]) ^ S6(z[2]) ^ S7(z[1]) ^ S8(z[3]) ^ S8(x[10]));
    SetWord(z, 8, Word(x, 12) ^ S5(z[7]) ^ S6(z[6]) ^ S7(z[5]) ^ S8(z[4]) ^ S5(x[9]));
    SetWord(z, 12, Word(x, 4) ^ S5(z[10]) ^ S6(z[9]) ^ S7(z[11]) ^ S8(z[8]) ^ S6(x[11]));
    out[0] = S5(z[8]) ^ S6(z[9]) ^ S7(z[7]) ^ S8(z[6]) ^ S5(z[2]);
    out[1] = S5(z[10]) ^ S6(z[11]) ^ S7(z[5]) ^ S8(z[4]) ^ S6(z[6]);
    out[2] = S5(z[12]) ^ S6(z[13]) ^ S7(z[3]) ^ S8(z[2]) ^ S7(z[9]);
    out[3] = S5(z[14]) ^ S6(z[15]) ^ S7(z[1]) ^ S8(z[0]) ^ S8(z[12]);
    SetWord(x, 0, Word(z, 8) ^ S5(z[5]) ^ S6(z[7]) ^ S7(z[4]) ^ S8(z[6]) ^ S7(z[0]));
    SetWord(x, 4, Word(z, 0) ^ S5(x[0]) ^ S6(x[2]) ^ S7(x[1]) ^ S8(x[3]) ^ S8(z[2]));
    SetWord(x, 8, Word(z, 4) ^ S5(x[7]) ^ S6(x[6]) ^ S7(x[5]) ^ S8(x[4]) ^ S5(z[1]));
    SetWord(x, 12, Word(z, 12) ^ S5(x[10]) ^ S6(x[9]) ^ S7(x[11]) ^ S8(x[8]) ^ S6(z[3]));
    out[4] = S5(x[3]) ^ S6(x[2]) ^ S7(x[12]) ^ S8(x[13]) ^ S5(x[8]);
    out[5] = S5(x[1]) ^ S6(x[0]) ^ S7(x[14]) ^ S8(x[15]) ^ S6(x[13]);
    out[6] = S5(x[7]) ^ S6(x[6]) ^ S7(x[8]) ^ S8(x[9]) ^ S7(x[3]);
    out[7] = S5(x[5]) ^ S6(x[4]) ^ S7(x[10]) ^ S8(x[11]) ^ S8(x[7]);
    SetWord(z, 0, Word(x, 0) ^ S5(x[13]) ^ S6(x[15]) ^ S7(x[12]) ^ S8(x[14]) ^ S7(x[8]));
    SetWord(z, 4, Word(x, 8) ^ S5(z[0]) ^ S6(z[2]) ^ S7(z[1]) ^ S8(z[3]) ^ S8(x[10]));
    SetWord(z, 8, Word(x, 12) ^ S5(z[7]) ^ S6(z[6]) ^ S7(z[5]) ^ S8(z[4]) ^ S5(x[9]));
    SetWord(z, 12, Word(x, 4) ^ S5(z[10]) ^ S6(z[9]) ^ S7(z[11]) ^ S8(z[8]) ^ S6(x[11]));
    out[8] = S5(z[3]) ^ S6(z[2]) ^ S7(z[12]) ^ S8(z[13]) ^ S5(z[9]);
    out[9] = S5(z[1]) ^ S6(z[0]) ^ S7(z[14]) ^ S8(z[15]) ^ S6(z[12]);
    out[10] = S5(z[7]) ^ S6(z[6]) ^ S7(z[8]) ^ S8(z[9]) ^ S7(z[2]);
    out[11] = S5(z[5]) ^ S6(z[4]) ^ S7(z[10]) ^ S8(z[11]) ^ S8(z[6]);
    SetWord(x, 0, Word(z, 8) ^ S5(z[5]) ^ S6(z[7]) ^ S7(z[4]) ^ S8(z[6]) ^ S7(z[0]));
    SetWord(x, 4, Word(z, 0) ^ S5(x[0]) ^ S6(x[2]) ^ S7(x[1]) ^ S8(x[3]) ^ S8(z[2]));
    SetWord(x, 8, Word(z, 4) ^ S5(x[7]) ^ S6(x[6]) ^ S7(x[5]) ^ S8(x[4]) ^ S5(z[1]));
    SetWord(x, 12, Word(z, 12) ^ S5(x[10]) ^ S6(x[9]) ^ S7(x[11]) ^ S8(x[8]) ^ S6(z[3]));
    out[12] = S5(x[8]) ^ S6(x[9]) ^ S7(x[7]) ^ S8(x[6]) ^ S5(x[3]);
    out[13] = S5(x[10]) ^ S6(x[11]) ^ S7(x[5]) ^ S8(x[4]) ^ S6(x[7]);
    out[14] = S5(x[12]) ^ S6(x[13]) ^ S7(x[3]) ^ S8(x[2]) ^ S7(x[8]);
    out[15] = S5(x[14]) ^ S6(x[15]) ^ S7(x[1]) ^ S8(x[0]) ^ S8(x[13]);
  }
  // Only the local z is cleared here; x has been overwritten with schedule state and remains the
  // caller's to wipe.
  Wipe(z, sizeof z);
}

// Sixteen Feistel rounds, unrolled; deciphering walks the subkeys (and with them the round
// types) backward.
template <bool kEncrypt, int... kI>
inline void Rounds(const std::uint32_t* km, const std::uint32_t* kr, std::uint32_t& l,
                   std::uint32_t& r, std::integer_sequence<int, kI...>) {
  // The round number arrives as an integral_constant, so its value is part of the type and can
  // serve as a template argument. The comma fold below runs the steps strictly left to right.
  auto step = [&](auto round) {
    const std::uint32_t t = r;
    r = l ^ RoundF<decltype(round)::value>(r, km, kr);
    l = t;
  };
  (step(std::integral_constant<int, kEncrypt ? kI : 15 - kI>{}), ...);
}

template <bool kEncrypt>
inline void CryptBlock(const std::uint32_t* km, const std::uint32_t* kr, std::uint8_t* out,
                       const std::uint8_t* in) {
  std::uint32_t l = LoadWord(in);
  std::uint32_t r = LoadWord(in + 4);
  Rounds<kEncrypt>(km, kr, l, r, std::make_integer_sequence<int, 16>{});
  // The halves are stored swapped, cancelling the exchange made by the last round. That is what
  // lets the same code decipher merely by taking the rounds from 15 down to 0. Both input words
  // are already loaded, so writing over the input is harmless.
  StoreWord(out, r);
  StoreWord(out + 4, l);
}

// Two independent blocks side by side: each round is a chain of dependent table lookups, so
// interleaving two chains keeps the processor busy while either one waits.
template <bool kEncrypt, int... kI>
inline void RoundsTwo(const std::uint32_t* km, const std::uint32_t* kr, std::uint32_t& l0,
                      std::uint32_t& r0, std::uint32_t& l1, std::uint32_t& r1,
                      std::integer_sequence<int, kI...>) {
  auto step = [&](auto round) {
    const std::uint32_t t0 = r0, t1 = r1;
    r0 = l0 ^ RoundF<decltype(round)::value>(r0, km, kr);
    r1 = l1 ^ RoundF<decltype(round)::value>(r1, km, kr);
    l0 = t0;
    l1 = t1;
  };
  (step(std::integral_constant<int, kEncrypt ? kI : 15 - kI>{}), ...);
}

template <bool kEncrypt>
void CryptEcb(const std::uint32_t* km, const std::uint32_t* kr, std::uint8_t* out,
              const std::uint8_t* in, std::size_t blocks) {
  std::size_t b = 0;
  // Comparing b + 2 with blocks, rather than b with blocks - 2, avoids unsigned wraparound when
  // blocks is 0 or 1. With 5 blocks the loop handles 0-1 and 2-3, and the line after it handles
  // block 4.
  for (; b + 2 <= blocks; b += 2) {
    const std::uint8_t* i = in + 8 * b;
    std::uint8_t* o = out + 8 * b;
    // All 16 input bytes are read before any output is stored, so out may equal in. An output
    // starting 8 bytes after the input would instead overwrite the next pair before it is read.
    std::uint32_t l0 = LoadWord(i), r0 = LoadWord(i + 4);
    std::uint32_t l1 = LoadWord(i + 8), r1 = LoadWord(i + 12);
    RoundsTwo<kEncrypt>(km, kr, l0, r0, l1, r1, std::make_integer_sequence<int, 16>{});
    StoreWord(o, r0);
    StoreWord(o + 4, l0);
    StoreWord(o + 8, r1);
    StoreWord(o + 12, l1);
  }
  if (b < blocks) CryptBlock<kEncrypt>(km, kr, out + 8 * b, in + 8 * b);
}


}  // namespace

// A derived class must release the buffers in its own destructor. Here KeyLength() is pure virtual
// again, and ReleaseKeyBuffers avoids calling it only when the pointers are already null.
CBlockCipher::~CBlockCipher() { ReleaseKeyBuffers(); }

bool CBlockCipher::SetKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t>,
                          std::uint32_t) {
  // Re-keying must not leave the earlier key behind, neither leaked nor readable.
  FreeKeys();
  // The length is checked after the old key is gone, so a rejected key leaves the object unkeyed
  // rather than still using the previous one.
  if (key.size() != KeyLength()) return false;
  key_.reset(new (std::nothrow) std::uint8_t[KeyLength()]());
  second_key_.reset(new (std::nothrow) std::uint8_t[SecondKeyLength()]());
  // If just one allocation succeeded, that buffer is released too, so HasKey() reports false after
  // a failure.
  if (!key_ || !second_key_) {
    ReleaseKeyBuffers();
    return false;
  }
  return true;
}

void CBlockCipher::ReleaseKeyBuffers() {
  if (key_) Wipe(key_.get(), KeyLength());
  if (second_key_) Wipe(second_key_.get(), SecondKeyLength());
  key_.reset();
  second_key_.reset();
}

// Clears the schedule as well as the buffers while this class's overrides are still in effect.
CCast128::~CCast128() { FreeKeys(); }

bool CCast128::SetKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> second_key,
                      std::uint32_t flags) {
  // The base call reaches this class's FreeKeys through virtual dispatch, so the old schedule is
  // wiped too. Its success guarantees the 16 bytes copied below.
  if (!CBlockCipher::SetKey(key, second_key, flags)) return false;
  std::memcpy(key_.get(), key.data(), 16);
  std::memcpy(second_key_.get(), key.data(), 16);
  // The schedule reads the key as big-endian words; ours are little-endian in memory.
  std::uint8_t x[16];
  // Reverses the bytes within each group of four: i = 0 takes key_[3], and i = 5 takes key_[4 + 3
  // - 1], which is key_[6].
  for (int i = 0; i < 16; ++i) x[i] = key_[(i & ~3) + 3 - (i & 3)];
  std::uint32_t k[32];
  KeySchedule(x, k);
  // The first sixteen subkeys mask the data and the last sixteen give the rotations.
  std::memcpy(masking_, k, sizeof masking_);
  std::memcpy(rotation_, k + 16, sizeof rotation_);
  Wipe(x, sizeof x);
  Wipe(k, sizeof k);
  return true;
}

// Can be called repeatedly or before any key is set, since null buffers are skipped and the arrays
// are simply zeroed again.
int CCast128::FreeKeys() {
  ReleaseKeyBuffers();
  Wipe(masking_, sizeof masking_);
  Wipe(rotation_, sizeof rotation_);
  return 0;
}

void CCast128::EncryptBlock(std::uint8_t* out, const std::uint8_t* in) const {
  CryptBlock<true>(masking_, rotation_, out, in);
}

void CCast128::DecryptBlock(std::uint8_t* out, const std::uint8_t* in) const {
  CryptBlock<false>(masking_, rotation_, out, in);
}

void CCast128::DecryptEcb(std::uint8_t* out, const std::uint8_t* in, std::size_t blocks) const {
  CryptEcb<false>(masking_, rotation_, out, in, blocks);
}

void CCast128::EncryptEcb(std::uint8_t* out, const std::uint8_t* in, std::size_t blocks) const {
  CryptEcb<true>(masking_, rotation_, out, in, blocks);
}
