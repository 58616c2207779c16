#include "display/control/stretch.h"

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

}  // namespace

QImage Stretch(const QImage& source, int width, int height, StretchMode mode) {
  if (source.isNull() || width <= 0 || height <= 0) return QImage();
  const QImage src = source.convertToFormat(QImage::Format_RGB32);
  const int sw = src.width();
  const int sh = src.height();
  const std::vector<Span> xs = Spans(sw, width);
  const std::vector<Span> ys = Spans(sh, height);
  const bool and_merged = mode == StretchMode::kAndMerged;

  // Columns first, into one row per source row, then rows.
  std::vector<uint32_t> columns(static_cast<size_t>(width) * static_cast<size_t>(sh));
  for (int y = 0; y < sh; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(src.constScanLine(y));
    uint32_t* out = &columns[static_cast<size_t>(y) * static_cast<size_t>(width)];
    for (int d = 0; d < width; ++d) {
      const Span sp = xs[static_cast<size_t>(d)];
      uint32_t v = in[sp.first];
      if (and_merged) {
        for (int s = sp.first + 1; s < sp.end; ++s) v &= in[s];
      }
      out[d] = v | 0xFF000000u;
    }
  }
  QImage result(width, height, QImage::Format_RGB32);
  for (int d = 0; d < height; ++d) {
    const Span sp = ys[static_cast<size_t>(d)];
    auto* out = reinterpret_cast<uint32_t*>(result.scanLine(d));
    const uint32_t* first = &columns[static_cast<size_t>(sp.first) * static_cast<size_t>(width)];
    for (int x = 0; x < width; ++x) out[x] = first[x];
    if (!and_merged) continue;
    for (int s = sp.first + 1; s < sp.end; ++s) {
      const uint32_t* row = &columns[static_cast<size_t>(s) * static_cast<size_t>(width)];
      for (int x = 0; x < width; ++x) out[x] &= row[x];
    }
    for (int x = 0; x < width; ++x) out[x] |= 0xFF000000u;
  }
  return result;
}

}  // namespace veldisp
