// CVelPlayCtrl: the sound control. Plays one recorded reading, a whole WAVE image that the
// search control has put into this control's buffer slot, synchronously through the process's
// sound sink.
#ifndef ETOVASK_SOUND_VELPLAY_CTRL_H_
#define ETOVASK_SOUND_VELPLAY_CTRL_H_

#include <cstdint>

#include "platform/slots.h"

namespace sound {

class CVelPlayCtrl {
 public:
  CVelPlayCtrl();
  CVelPlayCtrl(const CVelPlayCtrl&) = delete;
  CVelPlayCtrl& operator=(const CVelPlayCtrl&) = delete;
  ~CVelPlayCtrl();

  // The handle of this control's buffer slot.
  long MyGetBuffAddress() const { return slot_.handle(); }
  // Plays the WAVE image in the slot named by nResult, read within the block's recorded size and
  // within nLength when it is positive; 0 means there is no recording. A block that neither bounds
  // is not read.
  bool MyPronounce(long nResult, long nLength);
  bool MyCheckSoundCard();
  void AboutBox();

  // True while any sound control of the process is playing.
  static bool Busy();

 private:
  platform::BufferSlot slot_;  // the cell the search control stores the block address in
};

}  // namespace sound

#endif  // ETOVASK_SOUND_VELPLAY_CTRL_H_
