// The image pipeline against the libraries one would otherwise use: Group 4 against libtiff's
// TIFFReadEncodedStrip, CAST-128 against nettle, and a whole page buffer against nettle +
// libtiff doing the same steps.
#include <benchmark/benchmark.h>
#include <nettle/cast128.h>

#include <cstring>
#include <vector>

#include "display/codec/cast128.h"
#include "display/codec/image_buff_decoder.h"
#include "display/codec/image_encoder.h"
#include "display/codec/tiff_memory.h"
#include "display/codec/tiff_reader.h"
#include "pages.h"

namespace {

using benchpages::Bytes;
using benchpages::kKey;
using benchpages::NoiseTiff;
using benchpages::PageBuffer;
using benchpages::TextTiff;

// A new reader per iteration, so its set-up and release are timed with the decoding. The rate
// counts bytes of the compressed file, not of the raster.
void G4Ours(benchmark::State& state, const Bytes& tiff) {
  for (auto _ : state) {
    CTiffReader reader;
    if (!reader.ReadTiff(tiff.data(), tiff.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(reader.Raster());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tiff.size()));
}

// Opens the file once, ahead of the loop, so strip decoding alone is timed. The m in the mode
// turns memory mapping off, and file must outlive tif, which reads from it.
void G4Reference(benchmark::State& state, const Bytes& tiff) {
  imageencode::MemoryFile file;
  file.bytes = tiff;
  TIFF* tif = imageencode::OpenMemoryTiff(&file, "rm");
  if (!tif) {
    state.SkipWithError("libtiff refused the file");
    return;
  }
  Bytes out(static_cast<std::size_t>(TIFFStripSize(tif)));
  for (auto _ : state) {
    if (TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size())) < 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  TIFFClose(tif);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tiff.size()));
}

void G4TextOurs(benchmark::State& s) { G4Ours(s, TextTiff()); }
void G4TextReference(benchmark::State& s) { G4Reference(s, TextTiff()); }
void G4ManyTransitionsOurs(benchmark::State& s) { G4Ours(s, NoiseTiff()); }
void G4ManyTransitionsReference(benchmark::State& s) { G4Reference(s, NoiseTiff()); }
BENCHMARK(G4TextOurs)->Name("G4TextPage/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(G4TextReference)->Name("G4TextPage/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(G4ManyTransitionsOurs)->Name("G4ManyTransitions/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(G4ManyTransitionsReference)->Name("G4ManyTransitions/reference")->Unit(benchmark::kMillisecond);

constexpr std::size_t kMiB = 1 << 20;

void Cast128Ours(benchmark::State& state) {
  Bytes in(kMiB, 0x5A), out(kMiB);
  CCast128 cipher;
  cipher.SetKey(std::span(reinterpret_cast<const std::uint8_t*>(kKey), 16), {}, 0);
  for (auto _ : state) {
    // The length is given in 8-byte blocks, 131,072 of them, where nettle takes bytes.
    cipher.DecryptEcb(out.data(), in.data(), kMiB / 8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

// The words are not turned around as in PageReference: the output is not looked at, only the time
// the cipher takes for 1 MiB.
void Cast128Reference(benchmark::State& state) {
  Bytes in(kMiB, 0x5A), out(kMiB);
  cast128_ctx ctx;
  cast128_set_key(&ctx, reinterpret_cast<const std::uint8_t*>(kKey));
  for (auto _ : state) {
    cast128_decrypt(&ctx, kMiB, out.data(), in.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(Cast128Ours)->Name("Cast128Decipher1MiB/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(Cast128Reference)->Name("Cast128Decipher1MiB/reference")->Unit(benchmark::kMicrosecond);

void PageOurs(benchmark::State& state) {
  const Bytes& block = PageBuffer();
  for (auto _ : state) {
    CImageBuffDecoder d(kKey);
    // The order of the steps is fixed, and && skips the rest once one fails.
    if (!(d.ParseTwoParts(block.data(), block.size()) && d.DecipherTwoParts() && d.BuildGreyBmp()))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.BmpImage());
  }
}

// The same steps with the libraries: nettle (with the word order turned around), libtiff, and
// the same plane combination into the 4-bit BMP.
void SwapWords(std::uint8_t* p, std::size_t n) {
  // Reverses the bytes of each 4-byte word, 01 02 03 04 to 04 03 02 01. Doing it twice restores
  // the data, so the same call serves before and after the cipher. One to three bytes left at the
  // end would stay untouched; the callers pass multiples of 8.
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    std::swap(p[i], p[i + 3]);
    std::swap(p[i + 1], p[i + 2]);
  }
}

void PageReference(benchmark::State& state) {
  const Bytes& block = PageBuffer();
  std::uint8_t key[16];
  std::memcpy(key, kKey, 16);
  SwapWords(key, 16);
  cast128_ctx ctx;
  cast128_set_key(&ctx, key);
  // Maps a plane byte to its 8 pixels, one nibble each, the leftmost in the high nibble of the
  // lowest byte: 0x80 gives 0x10, 0x40 gives 0x01, 0x20 gives 0x1000. Built outside the timing,
  // like the key schedule.
  std::uint32_t spread[256];
  for (int v = 0; v < 256; ++v) {
    std::uint32_t w = 0;
    for (int k = 0; k < 8; ++k)
      if (v & (0x80 >> k)) w |= ((k & 1) ? 0x01u : 0x10u) << (8 * (k / 2));
    spread[v] = w;
  }
  for (auto _ : state) {
    Bytes planes[2];
    std::size_t at = 0;
    std::uint32_t w = 0, h = 0;
    for (int p = 0; p < 2; ++p) {
      std::uint32_t len;
      // A part is a 4-byte length and then its ciphertext, filled up to whole 8-byte blocks: a
      // length of 13 occupies 16 bytes.
      std::memcpy(&len, block.data() + at, 4);
      const std::size_t padded = (len + 7u) & ~7u;
      imageencode::MemoryFile file;
      file.bytes.assign(block.begin() + static_cast<long>(at + 4),
                        block.begin() + static_cast<long>(at + 4 + padded));
      SwapWords(file.bytes.data(), padded);
      cast128_decrypt(&ctx, padded, file.bytes.data(), file.bytes.data());
      SwapWords(file.bytes.data(), padded);
      // The cipher needs the padding; it is cut off before libtiff sees the file.
      file.bytes.resize(len);
      TIFF* tif = imageencode::OpenMemoryTiff(&file, "rm");
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
      planes[p].resize(static_cast<std::size_t>(TIFFStripSize(tif)));
      TIFFReadEncodedStrip(tif, 0, planes[p].data(), static_cast<tmsize_t>(planes[p].size()));
      TIFFClose(tif);
      at += 4 + padded;
    }
    // At 2480 pixels a plane row has 310 bytes and a bitmap row 1240. Rounding the width up to 8
    // pixels also keeps rows a multiple of 4 bytes, as BMP requires.
    const std::size_t plane_row = (w + 7) / 8, row = ((w + 7) & ~7u) / 2;
    // 118 bytes for the headers and 16 palette entries (14 + 40 + 64), left zero here.
    Bytes bmp(118 + row * h);
    for (std::uint32_t r = 0; r < h; ++r) {
      // BMP rows run from the bottom up, so output row 0 comes from the planes' last row.
      const std::uint8_t* p1 = planes[0].data() + (h - 1 - r) * plane_row;
      const std::uint8_t* p2 = planes[1].data() + (h - 1 - r) * plane_row;
      std::uint8_t* o = bmp.data() + 118 + r * row;
      for (std::size_t b = 0; b < plane_row; ++b, o += 4) {
        // libtiff's planes hold white as 0.
        const std::uint32_t v = spread[static_cast<std::uint8_t>(~p1[b])] |
                                spread[static_cast<std::uint8_t>(~p2[b])] << 1;
        // A pixel is now plane 1's bit plus twice plane 2's: 3 for white in both, 0 for black in
        // both. Copying v as it lies puts the left pixels first on a little-endian machine.
        std::memcpy(o, &v, 4);
      }
    }
    benchmark::DoNotOptimize(bmp.data());
  }
}
BENCHMARK(PageOurs)->Name("PageBufferToBmp/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PageReference)->Name("PageBufferToBmp/reference")->Unit(benchmark::kMillisecond);

}  // namespace
