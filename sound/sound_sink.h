// Where the sound control's samples go. The process has one sink: ALSA by default, a recorder in
// tests, so that nothing in the test suite needs a sound card or makes a noise.
#ifndef ETOVASK_SOUND_SOUND_SINK_H_
#define ETOVASK_SOUND_SOUND_SINK_H_

#include <memory>

#include "sound/wave.h"

namespace sound {

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Plays the samples and returns once the last one has been heard (or the device failed).
  virtual bool Play(const WaveImage& wave) = 0;
  // True when the machine has at least one sound output device.
  virtual bool HasOutputDevice() = 0;
};

// The sink in force; the ALSA sink until one is installed.
SoundSink& CurrentSoundSink();
// Installs `sink` for the whole process and returns the one it replaces; null restores ALSA.
std::unique_ptr<SoundSink> SetSoundSink(std::unique_ptr<SoundSink> sink);

std::unique_ptr<SoundSink> MakeAlsaSoundSink();

}  // namespace sound

#endif  // ETOVASK_SOUND_SOUND_SINK_H_
