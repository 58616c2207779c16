/*
 * Lets libtiff read and write a byte vector as if it were a file. OpenMemoryTiff hands libtiff a
 * set of callbacks that share one MemoryFile, whose position moves with each read, write and seek.
 * LibtiffDecodePlane opens a copy of its input this way and decodes it strip by strip.
 */
#include "display/codec/tiff_memory.h"

#include <algorithm>
#include <cstring>

namespace imageencode {
namespace {

MemoryFile* AsFile(thandle_t h) { return static_cast<MemoryFile*>(h); }

// Reads short at the end of the data: with 10 bytes and position 8, a request for 4 returns 2, and
// the next one 0.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  MemoryFile* f = AsFile(h);
  if (n <= 0 || f->position >= f->bytes.size()) return 0;
  const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n),
                                                     f->bytes.size() - f->position);
  std::memcpy(buf, f->bytes.data() + f->position, static_cast<std::size_t>(take));
  f->position += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t n) {
  MemoryFile* f = AsFile(h);
  if (n <= 0) return 0;
  const std::uint64_t end = f->position + static_cast<std::uint64_t>(n);
  // Grows the buffer only when the write passes its end, so rewriting earlier bytes keeps what
  // follows. A gap left by seeking past the end is filled with zeros.
  if (end > f->bytes.size()) f->bytes.resize(static_cast<std::size_t>(end));
  std::memcpy(f->bytes.data() + f->position, buf, static_cast<std::size_t>(n));
  f->position = end;
  return n;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  MemoryFile* f = AsFile(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->position;
  if (whence == SEEK_END) base = f->bytes.size();
  // SEEK_SET keeps base at 0. Offsets are unsigned, so a negative one works by wrapping around.
  // Seeking alone never grows the buffer.
  f->position = base + off;
  return f->position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return AsFile(h)->bytes.size(); }
// Returning 0 says that mapping is not available, so libtiff goes through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff reports through global handlers; the callers here want only the result.
void Quiet(const char*, const char*, va_list) {}

}  // namespace

TIFF* OpenMemoryTiff(MemoryFile* file, const char* mode) {
  // These handlers are process-wide and stay in place after the call, silencing other users of
  // libtiff as well.
  TIFFSetErrorHandler(Quiet);
  TIFFSetWarningHandler(Quiet);
  file->position = 0;
  return TIFFClientOpen("memory", mode, file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                        MapProc, UnmapProc);
}

bool LibtiffDecodePlane(const std::uint8_t* bytes, std::size_t length, std::uint32_t* width,
                        std::uint32_t* height, std::vector<std::uint8_t>* raster) {
  MemoryFile file;
  file.bytes.assign(bytes, bytes + length);
  TIFF* tif = OpenMemoryTiff(&file, "rm");
  if (!tif) return false;
  std::uint32_t w = 0, h = 0, rps = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  const std::size_t row_bytes = (std::size_t{w} + 7) / 8;
  // Zeroed first, so rows that no strip fills stay 0.
  raster->assign(row_bytes * h, 0);
  bool ok = w > 0 && h > 0;
  const tstrip_t strips = TIFFNumberOfStrips(tif);
  for (tstrip_t s = 0; ok && s < strips; ++s) {
    const std::uint64_t first = std::uint64_t{s} * rps;
    if (first >= h) break;
    // The last strip may be shorter: 10 rows at 4 per strip are read as 4, 4 and 2.
    const std::uint64_t rows = std::min<std::uint64_t>(rps, h - first);
    if (TIFFReadEncodedStrip(tif, s, raster->data() + first * row_bytes,
                             static_cast<tmsize_t>(rows * row_bytes)) < 0)
      ok = false;
  }
  // From here the size is reported even when a strip failed; only a failed open leaves the outputs
  // untouched.
  TIFFClose(tif);
  *width = w;
  *height = h;
  return ok;
}

}  // namespace imageencode
