// WAVE images built byte by byte, so that each test shows exactly which chunk is odd.
#ifndef ETOVASK_TESTS_SOUND_WAVE_FIXTURE_H_
#define ETOVASK_TESTS_SOUND_WAVE_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace wavefix {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutTag(Bytes* b, const char* tag) { b->insert(b->end(), tag, tag + 4); }

// A chunk with its declared size (which may lie) and its body, padded to even length.
inline Bytes Chunk(const char* tag, const Bytes& body, int64_t declared = -1) {
  Bytes b;
  PutTag(&b, tag);
  Put32(&b, declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}

inline Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes b;
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  Put16(&b, tag);
  Put16(&b, channels);
  Put32(&b, rate);
  Put32(&b, rate * align);
  Put16(&b, align);
  Put16(&b, bits);
  return b;
}

inline Bytes Samples(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// "RIFF" size "WAVE" followed by the chunks; riff_size < 0 declares the true size.
inline Bytes Riff(const std::vector<Bytes>& chunks, int64_t riff_size = -1) {
  Bytes body;
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  PutTag(&b, "RIFF");
  Put32(&b, riff_size < 0 ? static_cast<uint32_t>(body.size() + 4) : static_cast<uint32_t>(riff_size));
  PutTag(&b, "WAVE");
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A plain 16-bit mono reading of `samples` samples at 8 kHz.
inline Bytes Pcm16(size_t samples) {
  return Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples(samples * 2))});
}

}  // namespace wavefix

#endif  // ETOVASK_TESTS_SOUND_WAVE_FIXTURE_H_
