// Resampling a bitmap to another size the two ways the display control needs.
#ifndef ETOVASK_DISPLAY_CONTROL_STRETCH_H_
#define ETOVASK_DISPLAY_CONTROL_STRETCH_H_

#include <QImage>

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

// The same into `*dest`, reusing its buffer when it already is RGB32 of that size; every pixel is
// written. A Format_Grayscale8 source is read as it is, never converted. False (and `*dest` as
// it was) for an empty source or a non-positive size; false and a null `*dest` when memory runs
// out.
bool StretchInto(const QImage& source, int width, int height, StretchMode mode, QImage* dest);

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CONTROL_STRETCH_H_
