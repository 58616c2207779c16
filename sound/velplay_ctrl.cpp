#include "sound/velplay_ctrl.h"

#include <cstdint>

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
  // Handles are positive 32-bit numbers; a long outside that range names no slot.
  void** cell = (nResult <= 0 || nResult > INT32_MAX)
                    ? nullptr
                    : platform::ResolveSlot(static_cast<platform::SlotHandle>(nResult));
  const auto* block = cell == nullptr ? nullptr : static_cast<const uint8_t*>(*cell);
  if (block == nullptr || nLength == 0) {
    platform::ShowMessageBox(u"This word has not voice", kCaption, platform::MB_OK);
    return false;
  }
  if (!g_free) return false;
  // With a length the image is read within it; without one (a negative length) only the RIFF
  // header says how long the image is.
  const uint64_t limit = nLength > 0 ? static_cast<uint64_t>(nLength) : DeclaredWaveSize(block);
  WaveImage wave;
  if (ParseWave(block, static_cast<size_t>(limit), &wave) != WaveError::kNone) return false;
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
