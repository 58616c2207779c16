// The image pipeline against the libraries one would otherwise use: Group 4 against libtiff's
// TIFFReadEncodedStrip, CAST-128 against nettle, and a whole page buffer against nettle +
// libtiff doing the same steps.
#include <benchmark/benchmark.h>
#include <nettle/cast128.h>

#include <cstring>
#include <random>
#include <vector>

#include "display/codec/cast128.h"
#include "display/codec/image_buff_decoder.h"
#include "display/codec/image_encoder.h"
#include "display/codec/tiff_memory.h"
#include "display/codec/tiff_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kPageWidth = 2480, kPageHeight = 3508;  // A4 at 300 dpi
constexpr char kKey[] = "bench-image-key!";

struct Raster {
  std::uint32_t width, height;
  std::size_t stride;
  Bytes bits;  // 1 = white
  Raster(std::uint32_t w, std::uint32_t h) : width(w), height(h), stride((w + 31) / 32 * 4), bits(stride * h, 0) {}
  void Set(std::uint32_t x, std::uint32_t y, bool white) {
    std::uint8_t& b = bits[y * stride + x / 8];
    const std::uint8_t m = static_cast<std::uint8_t>(0x80 >> (x & 7));
    b = white ? (b | m) : (b & ~m);
  }
};

// A printed page: white paper, lines of 40-pixel glyphs made of a few strokes each.
Raster TextPage(unsigned seed) {
  Raster r(kPageWidth, kPageHeight);
  std::fill(r.bits.begin(), r.bits.end(), 0xFF);
  std::mt19937 rng(seed);
  for (std::uint32_t top = 150; top + 48 < kPageHeight - 150; top += 64) {
    for (std::uint32_t left = 150; left + 44 < kPageWidth - 150; left += 48) {
      for (int stroke = 0, n = 3 + static_cast<int>(rng() % 5); stroke < n; ++stroke) {
        const bool across = rng() & 1;
        const std::uint32_t len = 10 + rng() % 30, thick = 3 + rng() % 3;
        const std::uint32_t x0 = left + rng() % (40 - (across ? std::min(len, 39u) : thick));
        const std::uint32_t y0 = top + rng() % (40 - (across ? thick : std::min(len, 39u)));
        for (std::uint32_t i = 0; i < (across ? len : thick); ++i)
          for (std::uint32_t j = 0; j < (across ? thick : len); ++j)
            r.Set(std::min(x0 + i, left + 43), std::min(y0 + j, top + 43), false);
      }
    }
  }
  return r;
}

// Many transitions: short random runs everywhere, so horizontal codes dominate.
Raster NoisePage(unsigned seed) {
  Raster r(kPageWidth, kPageHeight);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < kPageHeight; ++y) {
    bool white = true;
    for (std::uint32_t x = 0; x < kPageWidth;) {
      const std::uint32_t run = 1 + rng() % 6;
      for (std::uint32_t k = 0; k < run && x < kPageWidth; ++k, ++x) r.Set(x, y, white);
      white = !white;
    }
  }
  return r;
}

Bytes G4Tiff(const Raster& r) {
  return *imageencode::WritePlaneTiff(r.bits.data(), r.width, r.height, r.stride);
}

const Bytes& TextTiff() { static const Bytes t = G4Tiff(TextPage(1)); return t; }
const Bytes& NoiseTiff() { static const Bytes t = G4Tiff(NoisePage(2)); return t; }

void G4Ours(benchmark::State& state, const Bytes& tiff) {
  for (auto _ : state) {
    CTiffReader reader;
    if (!reader.ReadTiff(tiff.data(), tiff.size())) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(reader.Raster());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tiff.size()));
}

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
    cipher.DecryptEcb(out.data(), in.data(), kMiB / 8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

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

// A two-plane page: plane 1 the text, plane 2 the text shifted (grey fringes), as a book page.
const Bytes& PageBuffer() {
  static const Bytes block = [] {
    const Raster a = TextPage(1), b = TextPage(3);
    const std::vector<Bytes> parts = {G4Tiff(a), G4Tiff(b)};
    return *imageencode::EncipherParts(parts, kKey);
  }();
  return block;
}

void PageOurs(benchmark::State& state) {
  const Bytes& block = PageBuffer();
  for (auto _ : state) {
    CImageBuffDecoder d(kKey);
    if (!(d.ParseTwoParts(block.data(), block.size()) && d.DecipherTwoParts() && d.BuildGreyBmp()))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.BmpImage());
  }
}

// The same steps with the libraries: nettle (with the word order turned around), libtiff, and
// the same plane combination into the 4-bit BMP.
void SwapWords(std::uint8_t* p, std::size_t n) {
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
      std::memcpy(&len, block.data() + at, 4);
      const std::size_t padded = (len + 7u) & ~7u;
      imageencode::MemoryFile file;
      file.bytes.assign(block.begin() + static_cast<long>(at + 4),
                        block.begin() + static_cast<long>(at + 4 + padded));
      SwapWords(file.bytes.data(), padded);
      cast128_decrypt(&ctx, padded, file.bytes.data(), file.bytes.data());
      SwapWords(file.bytes.data(), padded);
      file.bytes.resize(len);
      TIFF* tif = imageencode::OpenMemoryTiff(&file, "rm");
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
      planes[p].resize(static_cast<std::size_t>(TIFFStripSize(tif)));
      TIFFReadEncodedStrip(tif, 0, planes[p].data(), static_cast<tmsize_t>(planes[p].size()));
      TIFFClose(tif);
      at += 4 + padded;
    }
    const std::size_t plane_row = (w + 7) / 8, row = ((w + 7) & ~7u) / 2;
    Bytes bmp(118 + row * h);
    for (std::uint32_t r = 0; r < h; ++r) {
      const std::uint8_t* p1 = planes[0].data() + (h - 1 - r) * plane_row;
      const std::uint8_t* p2 = planes[1].data() + (h - 1 - r) * plane_row;
      std::uint8_t* o = bmp.data() + 118 + r * row;
      for (std::size_t b = 0; b < plane_row; ++b, o += 4) {
        // libtiff's planes hold white as 0.
        const std::uint32_t v = spread[static_cast<std::uint8_t>(~p1[b])] |
                                spread[static_cast<std::uint8_t>(~p2[b])] << 1;
        std::memcpy(o, &v, 4);
      }
    }
    benchmark::DoNotOptimize(bmp.data());
  }
}
BENCHMARK(PageOurs)->Name("PageBufferToBmp/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PageReference)->Name("PageBufferToBmp/reference")->Unit(benchmark::kMillisecond);

}  // namespace
