// The CAST-128 substitution boxes, kept apart from the cipher so that the round code stays short.
#ifndef ETOVASK_DISPLAY_CODEC_CAST128_SBOXES_H_
#define ETOVASK_DISPLAY_CODEC_CAST128_SBOXES_H_

#include <cstdint>

namespace cast128_detail {

// kSBox[0] is S1 ... kSBox[7] is S8.
extern const std::uint32_t kSBox[8][256];

}  // namespace cast128_detail

#endif  // ETOVASK_DISPLAY_CODEC_CAST128_SBOXES_H_
