#include "sound/wave.h"

#include <algorithm>
#include <cstring>

namespace sound {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
bool Tag(const uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatALaw = 6;
constexpr uint16_t kFormatMuLaw = 7;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The coding a format tag names and whether `bits` is a sample width it comes in.
bool EncodingFor(uint16_t tag, uint16_t bits, SampleEncoding* encoding) {
  switch (tag) {
    case kFormatPcm:
      *encoding = SampleEncoding::kPcm;
      return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case kFormatFloat:
      *encoding = SampleEncoding::kFloat;
      return bits == 32 || bits == 64;
    case kFormatALaw:
      *encoding = SampleEncoding::kALaw;
      return bits == 8;
    case kFormatMuLaw:
      *encoding = SampleEncoding::kMuLaw;
      return bits == 8;
  }
  return false;
}

// Fills the sample layout from a "fmt " chunk body of `size` bytes.
WaveError ReadFormat(const uint8_t* body, uint32_t size, WaveImage* out) {
  if (size < 16) return WaveError::kNoFormat;
  uint16_t tag = Le16(body);
  if (tag == kFormatExtensible) {
    // The sub-format GUID's first two bytes carry the real format tag.
    if (size < 40) return WaveError::kNoFormat;
    tag = Le16(body + 24);
  }
  out->channels = Le16(body + 2);
  out->sample_rate = Le32(body + 4);
  out->block_align = Le16(body + 12);
  out->bits_per_sample = Le16(body + 14);
  const uint16_t bits = out->bits_per_sample;
  if (!EncodingFor(tag, bits, &out->encoding)) return WaveError::kUnsupported;
  if (out->channels == 0 || out->channels > 8) return WaveError::kUnsupported;
  if (out->sample_rate < 1000 || out->sample_rate > 384000) return WaveError::kUnsupported;
  if (out->block_align != out->channels * (bits / 8)) return WaveError::kUnsupported;
  return WaveError::kNone;
}

}  // namespace

std::string_view WaveErrorText(WaveError error) {
  switch (error) {
    case WaveError::kNone: return "ok";
    case WaveError::kTruncated: return "truncated WAVE image";
    case WaveError::kNotWave: return "not a RIFF WAVE image";
    case WaveError::kNoFormat: return "no usable fmt chunk";
    case WaveError::kNoData: return "no data chunk";
    case WaveError::kUnsupported: return "unsupported WAVE format";
  }
  return "unknown";
}

uint64_t DeclaredWaveSize(const uint8_t header[8]) {
  if (!Tag(header, "RIFF")) return 0;
  return static_cast<uint64_t>(Le32(header + 4)) + 8;
}

WaveError ParseWave(const uint8_t* image, size_t limit, WaveImage* out) {
  *out = WaveImage{};
  if (image == nullptr || limit < 12) return WaveError::kTruncated;
  if (!Tag(image, "RIFF") || !Tag(image + 8, "WAVE")) return WaveError::kNotWave;
  // All arithmetic in 64 bits: a chunk size near 4 GiB must not wrap an offset.
  const uint64_t end = std::min<uint64_t>(limit, DeclaredWaveSize(image));
  uint64_t pos = 12;
  bool have_format = false;
  WaveImage format;
  while (pos + 8 <= end) {
    const uint8_t* chunk = image + pos;
    const uint64_t size = Le32(chunk + 4);
    const uint64_t body = pos + 8;
    if (Tag(chunk, "fmt ")) {
      if (body + size > end) return WaveError::kTruncated;
      const WaveError e = ReadFormat(image + body, static_cast<uint32_t>(size), &format);
      if (e != WaveError::kNone) return e;
      have_format = true;
    } else if (Tag(chunk, "data")) {
      if (!have_format) return WaveError::kNoFormat;
      if (body + size > end) return WaveError::kTruncated;
      *out = format;
      out->data = image + body;
      out->data_size = static_cast<size_t>(size - size % format.block_align);
      return WaveError::kNone;
    }
    // Chunks are word-aligned: an odd size is followed by one pad byte.
    pos = body + size + (size & 1);
  }
  // Stopping short of the end means a chunk header was cut; jumping past it (beyond the one pad
  // byte) means a chunk claimed more bytes than the image holds.
  if (pos < end || pos > end + 1) return WaveError::kTruncated;
  return have_format ? WaveError::kNoData : WaveError::kNoFormat;
}

}  // namespace sound
