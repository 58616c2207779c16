// Blocking playback through ALSA's "default" PCM, and the device probe: a card with a playback
// PCM, or else a default device that opens (a sound server's, on a machine that lists no card).
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sound/sound_sink.h"

namespace sound {
namespace {

bool FormatFor(const WaveImage& wave, snd_pcm_format_t* format) {
  switch (wave.encoding) {
    case SampleEncoding::kPcm:
      switch (wave.bits_per_sample) {
        case 8: *format = SND_PCM_FORMAT_U8; return true;
        case 16: *format = SND_PCM_FORMAT_S16_LE; return true;
        case 24: *format = SND_PCM_FORMAT_S24_3LE; return true;
        case 32: *format = SND_PCM_FORMAT_S32_LE; return true;
      }
      return false;
    case SampleEncoding::kFloat:
      switch (wave.bits_per_sample) {
        case 32: *format = SND_PCM_FORMAT_FLOAT_LE; return true;
        case 64: *format = SND_PCM_FORMAT_FLOAT64_LE; return true;
      }
      return false;
    case SampleEncoding::kALaw: *format = SND_PCM_FORMAT_A_LAW; return true;
    case SampleEncoding::kMuLaw: *format = SND_PCM_FORMAT_MU_LAW; return true;
  }
  return false;
}

// The library reports every failed open on standard error. A reading that cannot be played is
// already answered with FALSE, and the program has no console to show the text on.
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaMessages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaError); });
}

bool CardHasPlayback(int card) {
  char name[32];
  snprintf(name, sizeof name, "hw:%d", card);
  snd_ctl_t* ctl = nullptr;
  if (snd_ctl_open(&ctl, name, 0) < 0) return false;
  bool found = false;
  int device = -1;
  snd_pcm_info_t* info = nullptr;
  snd_pcm_info_malloc(&info);
  while (!found && info != nullptr && snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
    snd_pcm_info_set_device(info, static_cast<unsigned>(device));
    snd_pcm_info_set_subdevice(info, 0);
    snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
    found = snd_ctl_pcm_info(ctl, info) == 0;
  }
  if (info != nullptr) snd_pcm_info_free(info);
  snd_ctl_close(ctl);
  return found;
}

class AlsaSoundSink : public SoundSink {
 public:
  AlsaSoundSink() { SilenceAlsaMessages(); }

  bool Play(const WaveImage& wave) override {
    snd_pcm_format_t format;
    if (!FormatFor(wave, &format) || wave.block_align == 0) return false;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
    bool ok = snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, wave.channels,
                                 wave.sample_rate, 1, 500000) == 0;
    const uint8_t* p = wave.data;
    snd_pcm_uframes_t frames_left = wave.data_size / wave.block_align;
    while (ok && frames_left > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, frames_left);
      if (n < 0) n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
      if (n < 0) {
        ok = false;
      } else {
        frames_left -= static_cast<snd_pcm_uframes_t>(n);
        p += static_cast<size_t>(n) * wave.block_align;
      }
    }
    if (ok) ok = snd_pcm_drain(pcm) == 0;
    snd_pcm_close(pcm);
    return ok;
  }

  bool HasOutputDevice() override {
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
      if (CardHasPlayback(card)) return true;
    }
    // No card of its own: the sound may still go through a sound server, which is what the
    // default device then leads to. Opened without blocking, so a busy device is not waited for.
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(pcm);
    return true;
  }
};

std::unique_ptr<SoundSink>& Installed() {
  static std::unique_ptr<SoundSink> sink;
  return sink;
}

}  // namespace

std::unique_ptr<SoundSink> MakeAlsaSoundSink() { return std::make_unique<AlsaSoundSink>(); }

SoundSink& CurrentSoundSink() {
  if (!Installed()) Installed() = MakeAlsaSoundSink();
  return *Installed();
}

std::unique_ptr<SoundSink> SetSoundSink(std::unique_ptr<SoundSink> sink) {
  std::unique_ptr<SoundSink> old = std::move(Installed());
  Installed() = std::move(sink);
  return old;
}

}  // namespace sound
