#include "sound/velplay_ctrl.h"

#include <cstdint>
#include <optional>

#include "platform/messages.h"
#include "platform/slots.h"
#include "sound/sound_sink.h"
#include "sound/wave.h"

namespace sound {
namespace {

// One flag for the whole library: a second reading asked for while one plays is refused rather
// than queued or mixed. Every construction frees it, as a fresh host starts with nothing playing.
bool g_free = true;

const char16_t kCaption[] = u"VelPlay Control";

}  // namespace

CVelPlayCtrl::CVelPlayCtrl() { g_free = true; }

CVelPlayCtrl::~CVelPlayCtrl() = default;

bool CVelPlayCtrl::Busy() { return !g_free; }

bool CVelPlayCtrl::MyPronounce(long nResult, long nLength) {
  const platform::SlotBlock block = platform::BlockInSlot(nResult);
  if (block.data == nullptr || nLength == 0) {
    platform::ShowMessageBox(u"This word has not voice", kCaption, platform::MB_OK);
    return false;
  }
  if (!g_free) return false;
  // The image is read within the bytes the block really holds. The RIFF header only narrows that
  // further: a header claiming more than the block holds must not lead the reader past its end.
  const std::optional<size_t> limit = block.Readable(nLength);
  WaveImage wave;
  if (!limit || ParseWave(block.data, *limit, &wave) != WaveError::kNone) return false;
  g_free = false;
  const bool played = CurrentSoundSink().Play(wave);
  g_free = true;
  return played;
}

bool CVelPlayCtrl::MyCheckSoundCard() { return CurrentSoundSink().HasOutputDevice(); }

void CVelPlayCtrl::AboutBox() {
  platform::ShowMessageBox(u"VelPlay Control, Version 1.0", u"About VelPlay Control",
                           platform::MB_OK | platform::MB_ICONINFORMATION);
}

}  // namespace sound
