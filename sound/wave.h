// Reading a WAVE file image held in memory. The image comes from the dictionary's data (a
// database blob or a server reply), so every offset is checked against the bytes the caller
// vouches for and nothing is read past them.
#ifndef ETOVASK_SOUND_WAVE_H_
#define ETOVASK_SOUND_WAVE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sound {

// How the samples are coded. Each is a format sound devices play as it stands.
enum class SampleEncoding {
  kPcm,    // linear: 8-bit unsigned or 16/24/32-bit signed, little-endian
  kFloat,  // IEEE float, 32 or 64 bits, little-endian
  kALaw,   // G.711 A-law, 8 bits
  kMuLaw,  // G.711 mu-law, 8 bits
};

// The sound as the sink plays it: interleaved frames of `encoding` samples. `data` points into
// the image; the image must outlive this view.
struct WaveImage {
  SampleEncoding encoding = SampleEncoding::kPcm;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  uint16_t block_align = 0;  // bytes per frame = channels * bits_per_sample / 8
  const uint8_t* data = nullptr;
  size_t data_size = 0;      // whole frames only
};

enum class WaveError {
  kNone = 0,
  kTruncated,     // the image ends inside its header or inside a chunk it declares
  kNotWave,       // no "RIFF" ... "WAVE" header
  kNoFormat,      // no usable "fmt " chunk before the data
  kNoData,        // no "data" chunk
  kUnsupported,   // another coding (ADPCM, MP3, ...), or a sample layout the sink cannot play
};

std::string_view WaveErrorText(WaveError error);

// Parses the image at `image`. The image is read within `limit` bytes at most, and within the
// RIFF size + 8 that its own header declares, whichever is smaller; bytes after the RIFF chunk
// (padding, a longer block) are ignored. Returns kNone and fills `out` on success.
WaveError ParseWave(const uint8_t* image, size_t limit, WaveImage* out);

// The byte count the RIFF header declares for the whole image (RIFF size + 8), or 0 when the
// first 8 bytes are not a RIFF header. A claim of the image's, never a bound on reading it.
uint64_t DeclaredWaveSize(const uint8_t header[8]);

}  // namespace sound

#endif  // ETOVASK_SOUND_WAVE_H_
