// Spoken readings for the demo dictionary: one WAVE file image per pinyin reading, made by
// espeak-ng's Mandarin voice that reads pinyin with tone digits.
#ifndef ETOVASK_TOOLS_DEMO_VOICES_H_
#define ETOVASK_TOOLS_DEMO_VOICES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// `reading` must be lower-case letters followed by a tone digit ("guo2"); anything else is
// refused before a process is started. espeak-ng runs from an argument vector (no shell) and
// writes into `scratch_dir`. False with a message when it cannot be run or writes nothing.
bool SpeakReading(const std::string& reading, const std::string& scratch_dir,
                  std::vector<uint8_t>* wave, std::string* error);

}  // namespace demo

#endif  // ETOVASK_TOOLS_DEMO_VOICES_H_
