// libtiff over a byte buffer in memory, for the encoder and for cross-checks against libtiff.
// Not part of the decoder: the image codec itself never depends on libtiff.
#ifndef ETOVASK_DISPLAY_CODEC_TIFF_MEMORY_H_
#define ETOVASK_DISPLAY_CODEC_TIFF_MEMORY_H_

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageencode {

// The bytes behind one open TIFF handle. Must outlive the handle.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
};

// mode as for TIFFOpen ("r", "wl", "wb", ...). Reading leaves `file->bytes` unchanged.
// Returns null on failure. Close with TIFFClose.
TIFF* OpenMemoryTiff(MemoryFile* file, const char* mode);

// libtiff's own decoding of a single-plane 1-bit TIFF: `raster` gets height rows of
// (width + 7) / 8 bytes, as libtiff delivers them (for Group 4, a 0 bit is white). False when
// libtiff refuses the file or a strip.
bool LibtiffDecodePlane(const std::uint8_t* bytes, std::size_t length, std::uint32_t* width,
                        std::uint32_t* height, std::vector<std::uint8_t>* raster);

}  // namespace imageencode

#endif  // ETOVASK_DISPLAY_CODEC_TIFF_MEMORY_H_
