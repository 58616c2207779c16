// Resampling a bitmap to another size the two ways the display control needs.
#ifndef ETOVASK_DISPLAY_CONTROL_STRETCH_H_
#define ETOVASK_DISPLAY_CONTROL_STRETCH_H_

#include <QImage>
#include <cstdint>
#include <vector>

namespace veldisp {

enum class StretchMode {
  // Pixels that a reduction merges are ANDed together, so a dark stroke one pixel wide survives
  // a reduction to a quarter of the size. Enlarging repeats pixels.
  kAndMerged,
  // Pixels that a reduction merges are dropped except the first; enlarging repeats pixels.
  kDropMerged,
};

// Returns `source` resampled to `width` x `height` as Format_RGB32. Each axis is handled on its
// own: destination column d takes the source columns c with floor(c * width / source width) == d
// when reducing, and the one column floor(d * source width / width) when enlarging. An empty
// source or a non-positive size gives a null image.
QImage Stretch(const QImage& source, int width, int height, StretchMode mode);

// Stretch fed one source row at a time, top row first, so that a picture being decoded row by
// row is resampled while each row is still in the cache. Rows are Format_Grayscale8 or
// Format_RGB32 pixels; `*dest` is RGB32, reused when it already has the size, and complete once
// every source row has been fed.
class RowStretcher {
 public:
  // For each destination index, the half-open range of source indices that land on it.
  struct Span {
    int first;
    int end;
  };

  // False for another row format, a non-positive size, or when memory runs out (`*dest` is then
  // null); Feed then does nothing.
  bool Start(QImage::Format format, int source_width, int source_height, int width, int height,
             StretchMode mode, QImage* dest);
  // The next source row: source_width pixels.
  void Feed(const uint8_t* row);
  bool Started() const { return dest_ != nullptr; }

 private:
  template <typename Pixel, typename ToRgb>
  void EmitRow(ToRgb to_rgb);

  std::vector<Span> xs_;
  std::vector<Span> ys_;
  // The bytes of the source rows fed so far for the next destination row, ANDed when merging.
  std::vector<uint8_t> merged_;
  QImage* dest_ = nullptr;
  bool grey_ = false;
  bool and_merged_ = false;
  int width_ = 0;  // of `*dest_`
  int height_ = 0;
  int next_source_ = 0;
  int next_dest_ = 0;
};

// The same into `*dest`, reusing its buffer when it already is RGB32 of that size; every pixel is
// written. A Format_Grayscale8 source is read as it is, never converted. False (and `*dest` as
// it was) for an empty source or a non-positive size; false and a null `*dest` when memory runs
// out.
bool StretchInto(const QImage& source, int width, int height, StretchMode mode, QImage* dest);

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CONTROL_STRETCH_H_
