/*
 * Paints the installer's pixmaps with QPainter, so no image files are loaded. InstallBitmap picks
 * one of three background painters by number; each lays down the shared artwork first and then its
 * own captions, panel or frames over it, so the drawing order decides what stays visible.
 * ButtonBitmap splits a name into a button and a state letter and paints that face. QPixmap needs
 * a QGuiApplication, so these functions may be called only once one exists.
 */
#include "install/install_art.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace install {
namespace {

const QColor kInk(0x1d, 0x3b, 0x53);
const QColor kPaper(0xf4, 0xf0, 0xe4);
const QColor kSky(0x9c, 0xc9, 0xdc);
const QColor kDeep(0x2c, 0x5d, 0x7c);

// Sizes are in pixels, not points, so text keeps its proportion to the fixed-size pixmaps whatever
// the screen's DPI. Qt substitutes another font when this family is not installed, so text widths
// can differ between machines.
QFont CjkFont(int pixel_size, bool bold = false) {
  QFont f(QStringLiteral("AR PL UMing TW"));
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QFont LatinFont(int pixel_size, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(pixel_size);
  f.setBold(bold);
  return f;
}

// The shared artwork: a paper panel on the left, `panel_w` wide, with the seal-like glyph at
// `seal` and the product name below it, and a band of colour behind the form side.
void DrawProductArt(QPainter& p, const QSize& size, int panel_w, const QRect& seal) {
  // A new QPixmap starts with undefined pixels. This fill covers the whole area, so the
  // backgrounds need no fill of their own.
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0.0, kSky.lighter(115));
  sky.setColorAt(1.0, kDeep);
  p.fillRect(QRect(QPoint(0, 0), size), sky);

  p.fillRect(QRect(0, 0, panel_w, size.height()), kPaper);
  p.setPen(QPen(kInk, 2));
  p.drawLine(panel_w, 0, panel_w, size.height());

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xb0, 0x2a, 0x20));
  p.drawRoundedRect(seal, seal.width() / 10, seal.width() / 10);
  p.setPen(kPaper);
  p.setFont(CjkFont(seal.height() * 3 / 4, true));
  p.drawText(seal, Qt::AlignCenter, QStringLiteral("字"));

  // QRect::bottom() is top + height - 1. The 136-pixel seal at y 56 gives title_h 45, a title
  // starting at y 191 + 15 = 206 and a width of 316 - 36 - 8 = 272. The 72-pixel seal would give
  // 24, which is raised to 28.
  const int title_h = std::max(28, seal.height() / 3);
  const QRect title(seal.left(), seal.bottom() + title_h / 3, panel_w - seal.left() - 8, title_h);
  p.setPen(kInk);
  // The largest size at which the name still fits on the paper.
  QFont title_font = CjkFont(title_h * 4 / 5, true);
  // Shrinks one pixel at a time from four fifths of the title height (36 for 45). At 12 it stops
  // even if the name is still too wide.
  while (title_font.pixelSize() > 12 &&
         QFontMetrics(title_font).horizontalAdvance(QStringLiteral("Tovask字典電子版")) > title.width()) {
    title_font.setPixelSize(title_font.pixelSize() - 1);
  }
  p.setFont(title_font);
  p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tovask字典電子版"));
  p.setFont(LatinFont(std::max(12, title_h / 3)));
  p.drawText(title.translated(0, title.height()), Qt::AlignLeft | Qt::AlignTop,
             QStringLiteral("E-version of Tovask Dictionary"));
}

void DrawFieldLabel(QPainter& p, const QRect& field, const QString& text) {
  p.setPen(Qt::white);
  p.setFont(LatinFont(12, true));
  // The box ends 6 pixels left of the field, so right-aligned labels of different lengths all
  // finish at the same distance from it.
  p.drawText(QRect(field.left() - 110, field.top(), 104, field.height()),
             Qt::AlignRight | Qt::AlignVCenter, text);
  p.setPen(QPen(kInk, 1));
  p.setBrush(Qt::NoBrush);
  // The outline drawn by drawRect reaches x + width, one past the rectangle's last pixel. A field
  // covering x 417 to 522 is framed at 415 and 524, hence the smaller adjustment on the right and
  // bottom.
  p.drawRect(field.adjusted(-2, -2, 1, 1));
}

QPixmap UserInfoBackground() {
  QPixmap pm(576, 344);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  DrawProductArt(p, pm.size(), 316, QRect(36, 56, 136, 136));
  p.setPen(Qt::white);
  p.setFont(LatinFont(15, true));
  p.drawText(QRect(330, 90, 230, 30), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("User information"));
  DrawFieldLabel(p, QRect(417, 154, 106, 21), QStringLiteral("Server IP"));
  DrawFieldLabel(p, QRect(417, 212, 106, 21), QStringLiteral("User name"));
  return pm;
}

QPixmap InstallPathBackground() {
  QPixmap pm(576, 344);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // With this seal the lower title line ends at y 159, directly above the panel at 160; a taller
  // seal would push it underneath.
  DrawProductArt(p, pm.size(), 340, QRect(32, 24, 72, 72));
  // The panel asking for the folder, over the lower part of the paper.
  const QRect panel(20, 160, 300, 80);
  p.setPen(QPen(kInk, 1));
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawRoundedRect(panel, 6, 6);
  p.setPen(kInk);
  p.setFont(LatinFont(12));
  p.drawText(QRect(32, 168, 280, 30), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Install the programs in this folder:"));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRect(30, 203, 231, 23));
  return pm;
}

QPixmap ProgressBackground() {
  QPixmap pm(800, 600);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  DrawProductArt(p, pm.size(), 440, QRect(60, 70, 180, 180));
  // A dark band keeps the caption and the bar readable across both halves.
  p.fillRect(QRect(0, 396, 800, 96), QColor(0x17, 0x30, 0x44));
  p.setPen(Qt::white);
  p.setFont(LatinFont(16, true));
  p.drawText(QRect(75, 412, 650, 28), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Installing ...  安裝中"));
  // The empty frame the bar grows in: x 75..725, y 446..460.
  p.setRenderHint(QPainter::Antialiasing, false);
  // With antialiasing off, the one-pixel frame falls on whole pixels instead of blurring across
  // two.
  p.setPen(QPen(kInk, 1));
  p.setBrush(QColor(0x10, 0x20, 0x30));
  p.drawRect(QRect(75, 446, 650, 14));
  return pm;
}

// The digit in the stem is ignored. The fallback to "Browse" holds because ButtonBitmap has
// already turned away unknown stems.
QString ButtonLabel(const QString& stem) {
  if (stem.startsWith(QLatin1String("OK"))) return QStringLiteral("OK");
  if (stem.startsWith(QLatin1String("EXIT"))) return QStringLiteral("Exit");
  return QStringLiteral("Browse");
}

}  // namespace

QPixmap InstallBitmap(int id) {
  switch (id) {
    case kUserInfoBitmap: return UserInfoBackground();
    case kInstallPathBitmap: return InstallPathBackground();
    case kProgressBitmap: return ProgressBackground();
    default: return QPixmap();
  }
}

QPixmap ButtonBitmap(const QString& name) {
  // A stem and a state letter need at least two characters; this also keeps back() off an empty
  // string. "OK1D" splits into "OK1" and 'D'.
  if (name.size() < 2) return QPixmap();
  const QString stem = name.left(name.size() - 1);
  const QChar state = name.back();
  QSize size;
  if (stem == QLatin1String("OK1") || stem == QLatin1String("EXIT1") ||
      stem == QLatin1String("OK2") || stem == QLatin1String("EXIT2")) {
    size = QSize(66, 23);
  } else if (stem == QLatin1String("BROW")) {
    size = QSize(46, 21);
  } else {
    return QPixmap();
  }
  QColor face, text = Qt::white;
  int shift = 0;
  switch (state.unicode()) {
    case 'U': face = kDeep; break;
    case 'D': face = kInk; shift = 1; break;
    case 'F': face = kDeep.lighter(130); break;
    case 'X': face = QColor(0x8a, 0x95, 0x9c); text = QColor(0xd0, 0xd4, 0xd6); break;
    default: return QPixmap();
  }
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kPaper, 1));
  p.setBrush(face);
  // The half-pixel inset centres the pen on pixel middles, from 0.5 to 65.5 on a 66-pixel face, so
  // the antialiased border stays sharp and is not clipped.
  p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
  if (state == QLatin1Char('F')) {
    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3.5, 3.5, size.width() - 7, size.height() - 7), 2, 2);
  }
  p.setPen(text);
  p.setFont(LatinFont(size.width() < 60 ? 10 : 11, true));
  // The pressed state moves the label one pixel right and down, while the face stays put.
  p.drawText(QRect(shift, shift, size.width(), size.height()), Qt::AlignCenter, ButtonLabel(stem));
  return pm;
}

QIcon InstallerIcon() {
  QPixmap pm(32, 32);
  // Clears the undefined pixels, so the corners outside the rounded square stay see-through.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xb0, 0x2a, 0x20));
  p.drawRoundedRect(QRect(1, 1, 30, 30), 4, 4);
  p.setPen(kPaper);
  p.setFont(CjkFont(24, true));
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("字"));
  return QIcon(pm);
}

}  // namespace install
