// The program's pictures by number: bitmaps, cursors (with their hot spots) and the icon. They
// are drawn at build time by resources/generate_artwork into a Qt resource bundle linked into
// this library, so nothing here reads a file at run time. Numbers follow the resource numbers the
// main program and the display control were designed with; one number space per kind.
#ifndef ETOVASK_RESOURCES_ARTWORK_H_
#define ETOVASK_RESOURCES_ARTWORK_H_

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QSize>

namespace resources {

// A null pixmap when the number names no bitmap.
QPixmap LoadBitmap(int id);
// The cursor with its hot spot; the default arrow when the number names no cursor.
QCursor LoadCursor(int id);
// A null icon when the number names no icon.
QIcon LoadIcon(int id);

// True when the bundle holds a bitmap of that number.
bool HasBitmap(int id);
// The designed size of a bitmap (an invalid size when unknown); equal to LoadBitmap(id).size().
QSize BitmapSize(int id);
// The hot spot of a cursor, (-1, -1) when unknown.
QPoint CursorHotSpot(int id);

// The three pictures of a picture button, by the number of its normal picture; hover and
// pressed are 0 for a button with a single fixed picture.
struct ButtonPictures {
  int normal = 0;
  int hover = 0;
  int pressed = 0;
};
// {0, 0, 0} when `normal` is no button's normal picture.
ButtonPictures PictureButtonStates(int normal);

}  // namespace resources

#endif  // ETOVASK_RESOURCES_ARTWORK_H_
