// The TIFF / Group 4 reader on arbitrary bytes: every input is refused or decoded, never read
// past its end. The input is copied to a buffer of its exact size so ASan sees any over-read.
#include <cstdint>
#include <cstring>
#include <memory>

#include "display/codec/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(exact.get(), data, size);
  CTiffReader reader;
  if (reader.ReadTiff(exact.get(), size)) {
    // Touch the whole raster: its claimed size must be its real size.
    unsigned sum = 0;
    const std::size_t bytes = std::size_t{reader.Stride()} * reader.Height();
    for (std::size_t i = 0; i < bytes; i += 4096) sum += reader.Raster()[i];
    sum += reader.Raster()[bytes - 1];
    if (sum == 0xFFFFFFFF) std::abort();
  }
  return 0;
}
