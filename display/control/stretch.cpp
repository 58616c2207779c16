#include "display/control/stretch.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace veldisp {
namespace {

using Span = RowStretcher::Span;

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

// ANDs a source row into `*merged`, a machine word at a time: ANDing the bytes of pixels ANDs
// the pixels, whatever their size.
void AndBytes(const uint8_t* row, std::vector<uint8_t>* merged) {
  uint8_t* out = merged->data();
  const size_t n = merged->size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, out + i, 8);
    std::memcpy(&b, row + i, 8);
    a &= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; ++i) out[i] &= row[i];
}

}  // namespace

bool RowStretcher::Start(QImage::Format format, int source_width, int source_height, int width,
                         int height, StretchMode mode, QImage* dest) {
  dest_ = nullptr;
  if (format != QImage::Format_Grayscale8 && format != QImage::Format_RGB32) return false;
  if (source_width <= 0 || source_height <= 0 || width <= 0 || height <= 0) return false;
  if (dest->size() != QSize(width, height) || dest->format() != QImage::Format_RGB32) {
    *dest = QImage(width, height, QImage::Format_RGB32);
    if (dest->isNull()) return false;
  }
  grey_ = format == QImage::Format_Grayscale8;
  and_merged_ = mode == StretchMode::kAndMerged;
  xs_ = Spans(source_width, width);
  ys_ = Spans(source_height, height);
  merged_.resize(static_cast<size_t>(source_width) * (grey_ ? 1 : 4));
  next_source_ = 0;
  next_dest_ = 0;
  width_ = width;
  height_ = height;
  dest_ = dest;
  return true;
}

void RowStretcher::Feed(const uint8_t* row) {
  if (dest_ == nullptr || next_dest_ >= height_) return;
  const Span rows = ys_[static_cast<size_t>(next_dest_)];
  if (next_source_ == rows.first) {
    std::memcpy(merged_.data(), row, merged_.size());
  } else if (and_merged_ && next_source_ > rows.first) {
    AndBytes(row, &merged_);
  }
  // An enlarged row is written out as often as destination rows take it.
  while (next_dest_ < height_ && ys_[static_cast<size_t>(next_dest_)].end - 1 == next_source_) {
    if (grey_) {
      // A grey level stands for the same level in every channel, so ANDing levels ANDs each
      // channel of the RGB32 pixels alike: the row is the RGB32 source's.
      EmitRow<uint8_t>([](uint8_t g) { return 0xFF000000u | (0x010101u * g); });
    } else {
      EmitRow<uint32_t>([](uint32_t v) { return v | 0xFF000000u; });
    }
    ++next_dest_;
  }
  ++next_source_;
}

template <typename Pixel, typename ToRgb>
void RowStretcher::EmitRow(ToRgb to_rgb) {
  const uint8_t* bytes = merged_.data();
  auto* out = reinterpret_cast<uint32_t*>(dest_->scanLine(next_dest_));
  for (int x = 0; x < width_; ++x) {
    const Span columns = xs_[static_cast<size_t>(x)];
    Pixel v;
    std::memcpy(&v, bytes + sizeof(Pixel) * static_cast<size_t>(columns.first), sizeof v);
    if (and_merged_) {
      for (int s = columns.first + 1; s < columns.end; ++s) {
        Pixel p;
        std::memcpy(&p, bytes + sizeof(Pixel) * static_cast<size_t>(s), sizeof p);
        v &= p;
      }
    }
    out[x] = to_rgb(v);
  }
}

bool StretchInto(const QImage& source, int width, int height, StretchMode mode, QImage* dest) {
  if (source.isNull() || width <= 0 || height <= 0) return false;
  // Grey levels are read as they are; anything else as RGB32.
  const QImage src = source.format() == QImage::Format_Grayscale8
                         ? source
                         : source.convertToFormat(QImage::Format_RGB32);
  RowStretcher stretcher;
  if (!stretcher.Start(src.format(), src.width(), src.height(), width, height, mode, dest))
    return false;
  for (int y = 0; y < src.height(); ++y) stretcher.Feed(src.constScanLine(y));
  return true;
}

QImage Stretch(const QImage& source, int width, int height, StretchMode mode) {
  QImage result;
  return StretchInto(source, width, height, mode, &result) ? result : QImage();
}

}  // namespace veldisp
