/*
 * Answers lookups by picture number from the catalogue's constant tables and decodes the matching
 * PNG from the Qt resource bundle linked into the library. Sizes, hot spots and button triples
 * come from the tables alone, while the functions that open a resource path first call
 * EnsureBundle to register it. An unknown number yields a null, invalid or default value instead
 * of an error.
 */
#include "resources/artwork.h"

#include <QFile>
#include <QString>

#include "resources/catalog.h"

// The bundle is compiled into this static library; a static library's resources must be
// registered by hand before the first lookup.
static void InitArtworkBundle() { Q_INIT_RESOURCE(artwork); }

namespace resources {
namespace {

void EnsureBundle() {
  // The initialiser of a function-local static runs once, even when threads race, so later calls
  // cost only a check.
  static const bool done = [] {
    InitArtworkBundle();
    return true;
  }();
  (void)done;
}

const ArtEntry* FindCursor(int id) {
  for (const ArtEntry& e : kCursors)
    if (e.id == id) return &e;
  return nullptr;
}

QString Path(ArtKind kind, int id) { return QString::fromStdString(ArtPath(kind, id)); }

}  // namespace

bool HasBitmap(int id) {
  EnsureBundle();
  return QFile::exists(Path(ArtKind::kBitmap, id));
}

QSize BitmapSize(int id) {
  // The zero tests stop number 0 from matching the fixed button, whose hover and pressed are 0.
  for (const ButtonEntry& b : kButtons)
    if (b.normal == id || (b.hover != 0 && b.hover == id) || (b.pressed != 0 && b.pressed == id))
      return QSize(b.width, b.height);
  for (const ArtEntry& e : kPictures)
    if (e.id == id) return QSize(e.width, e.height);
  if (id == kMenuStripHighlighted.id) return QSize(kMenuStripHighlighted.width, kMenuStripHighlighted.height);
  return QSize();
}

QPixmap LoadBitmap(int id) {
  EnsureBundle();
  QPixmap pixmap;
  if (!BitmapSize(id).isValid()) return pixmap;
  pixmap.load(Path(ArtKind::kBitmap, id), "PNG");
  return pixmap;
}

QCursor LoadCursor(int id) {
  EnsureBundle();
  const ArtEntry* e = FindCursor(id);
  if (e == nullptr) return QCursor(Qt::ArrowCursor);
  QPixmap pixmap;
  if (!pixmap.load(Path(ArtKind::kCursor, id), "PNG")) return QCursor(Qt::ArrowCursor);
  return QCursor(pixmap, e->hot_x, e->hot_y);
}

QPoint CursorHotSpot(int id) {
  const ArtEntry* e = FindCursor(id);
  return e == nullptr ? QPoint(-1, -1) : QPoint(e->hot_x, e->hot_y);
}

QIcon LoadIcon(int id) {
  EnsureBundle();
  QIcon icon;
  for (const ArtEntry& e : kIcons) {
    if (e.id != id) continue;
    // These sizes must match the suffixes the generator writes, such as 102-16.png; a missing one
    // is skipped.
    for (int size : {16, 32, 48}) {
      const QString path = QString(":/artwork/icon/%1-%2.png").arg(id).arg(size);
      if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
    }
  }
  return icon;
}

ButtonPictures PictureButtonStates(int normal) {
  for (const ButtonEntry& b : kButtons)
    if (b.normal == normal) return ButtonPictures{b.normal, b.hover, b.pressed};
  return ButtonPictures{};
}

}  // namespace resources
