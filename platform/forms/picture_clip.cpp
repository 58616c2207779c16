/*
 * Cuts cells from the strip on demand, working out their size at each call, so the setters may run
 * in any order.
 */
#include "platform/forms/picture_clip.h"

namespace forms {

int PictureClip::cell_width() const {
  if (strip_.isNull() || cols_ <= 0 || cols_ > strip_.width()) return 0;
  return strip_.width() / cols_;
}

int PictureClip::cell_height() const {
  if (strip_.isNull() || rows_ <= 0 || rows_ > strip_.height()) return 0;
  return strip_.height() / rows_;
}

int PictureClip::cell_count() const {
  return cell_width() > 0 && cell_height() > 0 ? rows_ * cols_ : 0;
}

QPixmap PictureClip::Cell(int index) const {
  if (index < 0 || index >= cell_count()) return QPixmap();
  const int w = cell_width(), h = cell_height();
  // With 4 columns, index 6 is column 6 % 4 = 2 of row 6 / 4 = 1.
  return strip_.copy((index % cols_) * w, (index / cols_) * h, w, h);
}

}  // namespace forms
