#include "display/control/stretch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace veldisp {
namespace {

// For each destination index, the half-open range of source indices that land on it.
struct Span {
  int first;
  int end;
};

std::vector<Span> Spans(int source, int dest) {
  std::vector<Span> spans(static_cast<size_t>(dest));
  if (dest >= source) {
    for (int d = 0; d < dest; ++d) {
      const int s = static_cast<int>(static_cast<int64_t>(d) * source / dest);
      spans[static_cast<size_t>(d)] = {s, s + 1};
    }
    return spans;
  }
  // Reduction: source index s lands on floor(s * dest / source); every destination index gets
  // at least one source index because dest < source.
  int s = 0;
  for (int d = 0; d < dest; ++d) {
    const int first = s;
    while (s < source && static_cast<int64_t>(s) * dest / source == d) ++s;
    spans[static_cast<size_t>(d)] = {first, s};
  }
  return spans;
}

// Resamples rows of `Pixel`s into the RGB32 `*dest`, each destination row from the source rows
// that land on it (ANDed into one row first when merging), then each pixel from the columns that
// land on it. `to_rgb` makes a merged source pixel an RGB32 pixel.
template <typename Pixel, typename ToRgb>
void Resample(const QImage& src, const std::vector<Span>& xs, const std::vector<Span>& ys,
              bool and_merged, ToRgb to_rgb, QImage* dest) {
  const int width = dest->width();
  std::vector<Pixel> merged(static_cast<size_t>(src.width()));
  uint8_t* bits = dest->bits();
  const size_t bytes_per_line = static_cast<size_t>(dest->bytesPerLine());
  for (int d = 0; d < dest->height(); ++d) {
    const Span rows = ys[static_cast<size_t>(d)];
    const auto* line = reinterpret_cast<const Pixel*>(src.constScanLine(rows.first));
    if (and_merged && rows.end - rows.first > 1) {
      std::copy(line, line + merged.size(), merged.begin());
      for (int s = rows.first + 1; s < rows.end; ++s) {
        const auto* row = reinterpret_cast<const Pixel*>(src.constScanLine(s));
        for (size_t x = 0; x < merged.size(); ++x) merged[x] &= row[x];
      }
      line = merged.data();
    }
    auto* out = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(d) * bytes_per_line);
    for (int x = 0; x < width; ++x) {
      const Span columns = xs[static_cast<size_t>(x)];
      Pixel v = line[columns.first];
      if (and_merged) {
        for (int s = columns.first + 1; s < columns.end; ++s) v &= line[s];
      }
      out[x] = to_rgb(v);
    }
  }
}

}  // namespace

bool StretchInto(const QImage& source, int width, int height, StretchMode mode, QImage* dest) {
  if (source.isNull() || width <= 0 || height <= 0) return false;
  if (dest->size() != QSize(width, height) || dest->format() != QImage::Format_RGB32) {
    *dest = QImage(width, height, QImage::Format_RGB32);
    if (dest->isNull()) return false;
  }
  const std::vector<Span> xs = Spans(source.width(), width);
  const std::vector<Span> ys = Spans(source.height(), height);
  const bool and_merged = mode == StretchMode::kAndMerged;
  if (source.format() == QImage::Format_Grayscale8) {
    // A grey level stands for the same level in every channel, so ANDing levels ANDs each
    // channel of the RGB32 pixels alike: the result is the RGB32 source's, at a quarter of the
    // bytes read.
    Resample<uint8_t>(source, xs, ys, and_merged,
                      [](uint8_t g) { return 0xFF000000u | (0x010101u * g); }, dest);
    return true;
  }
  const QImage src = source.convertToFormat(QImage::Format_RGB32);
  Resample<uint32_t>(src, xs, ys, and_merged, [](uint32_t v) { return v | 0xFF000000u; }, dest);
  return true;
}

QImage Stretch(const QImage& source, int width, int height, StretchMode mode) {
  QImage result;
  return StretchInto(source, width, height, mode, &result) ? result : QImage();
}

}  // namespace veldisp
