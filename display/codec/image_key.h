// The form of the image key: the 16 characters the cipher takes as its 128-bit key, printable
// ASCII so that it travels as text (a file on the install medium, a registry value). Every
// reader and writer of the key holds it to this form; a half-right key would only turn every
// picture into noise.
#ifndef ETOVASK_DISPLAY_CODEC_IMAGE_KEY_H_
#define ETOVASK_DISPLAY_CODEC_IMAGE_KEY_H_

#include <cstddef>
#include <string_view>

namespace veldisp {

inline constexpr size_t kImageKeyLength = 16;

inline bool IsImageKey(std::string_view key) {
  if (key.size() != kImageKeyLength) return false;
  for (unsigned char c : key) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CODEC_IMAGE_KEY_H_
