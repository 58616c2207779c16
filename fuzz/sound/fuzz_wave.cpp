// The WAVE reader over arbitrary bytes: every answer must come from within the given bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sound::WaveImage wave;
  if (sound::ParseWave(data, size, &wave) == sound::WaveError::kNone) {
    // Touch every sample the player would read.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < wave.data_size; ++i) sum = static_cast<uint8_t>(sum + wave.data[i]);
    if (wave.data < data || wave.data + wave.data_size > data + size) __builtin_trap();
    if (wave.block_align == 0 || wave.data_size % wave.block_align != 0) __builtin_trap();
  }
  return 0;
}
