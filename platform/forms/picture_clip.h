// A strip picture cut into a grid of equal cells: load the strip, set rows and columns, and take
// cell i, counted from 0 row by row. Cells are the strip's size divided by the grid, rounded
// down, so rows or columns left over at the edge belong to no cell.
#ifndef ETOVASK_PLATFORM_FORMS_PICTURE_CLIP_H_
#define ETOVASK_PLATFORM_FORMS_PICTURE_CLIP_H_

#include <QPixmap>

namespace forms {

class PictureClip {
 public:
  void SetPicture(const QPixmap& strip) { strip_ = strip; }
  // Grids of 0 or fewer rows or columns, or more than the strip has pixels, give no cells.
  void SetRows(int rows) { rows_ = rows; }
  void SetCols(int cols) { cols_ = cols; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int cell_width() const;
  int cell_height() const;
  int cell_count() const;
  // A null picture for an index outside 0 .. cell_count() - 1.
  QPixmap Cell(int index) const;

 private:
  QPixmap strip_;
  int rows_ = 1;
  int cols_ = 1;
};

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_PICTURE_CLIP_H_
