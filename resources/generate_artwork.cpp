// Draws every picture of resources/catalog.h into PNG files and writes the Qt resource list that
// bundles them. Run at build time on the offscreen platform: generate_artwork OUTPUT_DIR.
//
// The look is that of a printed classical dictionary: warm paper, ink, a navy binding for the
// bars and cinnabar for seals and the pressed state. Labels are set in AR PL UMing (the printed
// Ming face) and titles in AR PL UKai. Nothing random and no time stamps, so two runs give the
// same files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "main/book_sections.h"
#include "resources/catalog.h"
#include "resources/query_charts.h"
#include "resources/strings.h"

namespace {

using resources::ArtKind;

// The shared palette. Button states are built by swapping these colours between face, outline and
// ink, so changing one value recolours dialogs, buttons and keys together and keeps overlay
// pictures matching the dialogs they cover.
const QColor kNavy(0, 42, 81);
const QColor kNavyLight(22, 74, 122);
const QColor kPaper(246, 239, 222);
const QColor kPaperDeep(234, 222, 196);
const QColor kInk(40, 32, 26);
const QColor kInkSoft(110, 92, 74);
const QColor kCinnabar(166, 42, 30);
const QColor kGold(204, 172, 108);
const QColor kSky(130, 185, 227);
const QColor kRule(150, 118, 84);

// Turns an entry of the main string table into a QString. The length is passed explicitly, so the
// view need not end in a null unit, and fromUtf16 copies the text.
QString S(int id) {
  std::u16string_view s = resources::MainString(id);
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Sizes are set in pixels rather than points, here and in the other font helpers, because the
// pictures have fixed pixel sizes and a point size would change with the platform's assumed
// resolution.
QFont Ming(int px, bool bold = false) {
  QFont f(QStringLiteral("AR PL UMing TW"));
  f.setPixelSize(px);
  f.setBold(bold);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// Latin names look best in a face drawn for them.
QFont Latin(int px) {
  QFont f(QStringLiteral("Noto Serif CJK TC"));
  f.setPixelSize(px);
  return f;
}

// The flag picks the regional cut of the face. The same code point can be drawn differently in the
// CN and TW fonts, and the radical chart and its preview strip rely on this to show Mainland
// forms.
QFont Kai(int px, bool mainland = false) {
  QFont f(mainland ? QStringLiteral("AR PL UKai CN") : QStringLiteral("AR PL UKai TW"));
  f.setPixelSize(px);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// A freshly constructed QImage holds uninitialised pixels, so the fill is what makes parts that
// are not painted later well defined and keeps two runs identical. Premultiplied ARGB is a format
// QPainter draws to directly.
QImage NewImage(int w, int h, const QColor& fill) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(fill);
  return img;
}

// Leaves its font and pen set on the painter. Callers that draw rules or frames after a label must
// therefore set their own pen again, as the large pictures do before each group of lines.
void Text(QPainter& p, const QRectF& r, const QString& s, const QFont& f, const QColor& c,
          int flags = Qt::AlignCenter) {
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, flags, s);
}

// Writes characters top to bottom, one per line, centred on x.
void VerticalText(QPainter& p, double cx, double top, const QString& s, const QFont& f,
                  const QColor& c, double step) {
  // Each character gets a cell two steps wide and one step high, centred on cx, with cell i
  // starting at top + i * step. One UTF-16 unit is taken per line, so the text must not contain
  // surrogate pairs.
  p.setFont(f);
  p.setPen(c);
  for (int i = 0; i < s.size(); ++i)
    p.drawText(QRectF(cx - step, top + i * step, 2 * step, step), Qt::AlignCenter, s.mid(i, 1));
}

// A double rule, as printed pages frame their text block.
void DoubleFrame(QPainter& p, QRectF r, const QColor& c, double gap = 3) {
  // The outer rule is 2 pixels wide and the inner one 1 pixel, inset by gap + 1 on each side: 4
  // pixels with the default gap, 3 with a gap of 2. The painter is left with no brush and the thin
  // pen.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(c, 2));
  p.drawRect(r);
  p.setPen(QPen(c, 1));
  p.drawRect(r.adjusted(gap + 1, gap + 1, -gap - 1, -gap - 1));
}

// A square seal with white characters, two columns read right to left.
void Seal(QPainter& p, QRectF r, const QString& four) {
  p.setPen(Qt::NoPen);
  p.setBrush(kCinnabar);
  p.drawRoundedRect(r, r.width() * 0.08, r.width() * 0.08);
  // The inner line scales with the seal but does not fall below one pixel: a 56-pixel seal gets a
  // width of 2, while a 14-pixel one would get 0.5 and is raised to 1.
  p.setPen(QPen(kPaper, std::max(1.0, r.width() / 28)));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(r.width() * 0.07, r.width() * 0.07, -r.width() * 0.07, -r.width() * 0.07));
  // Two cells of 0.4 take 80 percent of the width and leave a margin of 10 percent at each side.
  // The font is slightly smaller than the cell so that neighbouring characters don't touch.
  const double cell = r.width() * 0.4;
  QFont f = Kai(static_cast<int>(cell * 0.95));
  for (int i = 0; i < four.size() && i < 4; ++i) {
    // Characters 0 and 1 fill the right column from top to bottom, 2 and 3 the left one. An empty
    // string draws the seal without writing, and anything past the fourth character is ignored.
    const int col = i / 2;  // 0 = right column
    const int row = i % 2;
    QRectF c(r.right() - r.width() * 0.1 - (col + 1) * cell, r.top() + r.height() * 0.1 + row * cell,
             cell, cell);
    Text(p, c, four.mid(i, 1), f, kPaper);
  }
}

// ---------------------------------------------------------------------------------------------
// Picture buttons.

enum class State { kNormal, kHover, kPressed };

// A plaque on the navy bar, the way a title slip is pasted on a book cover.
QImage ToolButton(int w, int h, const QString& label, State st, int px) {
  // The image starts as solid navy, so the corners left outside the rounded plaque blend into the
  // bar on which the button lies.
  QImage img = NewImage(w, h, kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The 1.5 pixel inset keeps the whole outline inside the image even at the hover width of 1.6,
  // which reaches 0.8 pixels out from the rectangle's edge.
  QRectF r(1.5, 1.5, w - 3, h - 3);
  QColor face = st == State::kPressed ? kCinnabar : st == State::kHover ? QColor(252, 247, 234) : kPaper;
  p.setPen(QPen(st == State::kHover ? kGold : kPaperDeep.darker(130), st == State::kHover ? 1.6 : 1));
  p.setBrush(face);
  p.drawRoundedRect(r, 3, 3);
  QColor ink = st == State::kPressed ? kPaper : st == State::kHover ? kCinnabar : kInk;
  QRectF tr = r;
  // Moving only the label one pixel right and down gives the pushed-in look; the plaque stays put,
  // so the button's outline doesn't jump between states.
  if (st == State::kPressed) tr.translate(1, 1);
  Text(p, tr, label, Ming(px, true), ink);
  return img;
}

// The view tabs sit in the bottom bar; the hover picture also marks the view that is up.
QImage TabButton(int w, int h, const QString& label, State st) {
  QImage img = NewImage(w, h, kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(0.5, 0.5, w - 1, h - 1);
  QColor face = st == State::kPressed ? kCinnabar : st == State::kHover ? kPaper : kNavyLight;
  p.setPen(QPen(st == State::kNormal ? kSky : kGold, 1));
  p.setBrush(face);
  p.drawRoundedRect(r, 2, 2);
  QColor ink = st == State::kPressed ? kPaper : st == State::kHover ? kInk : kSky;
  QRectF tr = r;
  if (st == State::kPressed) tr.translate(1, 1);
  // The label shrinks with low tabs: heights 25 and 20 both give 14 pixels, while the 17-pixel
  // browse tab gives 12.
  Text(p, tr, label, Ming(std::min(14, h - 5), true), ink);
  return img;
}

// Draws both chapter menu arrows. The state changes the background and the triangle's colour, and
// the pressed state also moves the triangle one pixel to the right.
QImage ArrowButton(int w, int h, bool up, State st) {
  QImage img = NewImage(w, h, st == State::kPressed ? kCinnabar : st == State::kHover ? kNavyLight : kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGold, 1));
  // The gold rule lies on the edge opposite the arrow's tip: the bottom row for up, the top row
  // for down. The half-pixel offset centres a one-pixel pen on a pixel row, so antialiasing
  // doesn't smear it over two.
  p.drawLine(QPointF(0, up ? h - 0.5 : 0.5), QPointF(w, up ? h - 0.5 : 0.5));
  const double cx = w / 2.0 + (st == State::kPressed ? 1 : 0), cy = h / 2.0;
  QPainterPath tri;
  // Both triangles are 14 pixels wide and 7 high. The tip lies 4 pixels from the centre line and
  // the base 3 on the other side, so one is the mirror image of the other.
  if (up) {
    tri.moveTo(cx, cy - 4);
    tri.lineTo(cx + 7, cy + 3);
    tri.lineTo(cx - 7, cy + 3);
  } else {
    tri.moveTo(cx, cy + 4);
    tri.lineTo(cx + 7, cy - 3);
    tri.lineTo(cx - 7, cy - 3);
  }
  tri.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(st == State::kNormal ? kSky : kPaper);
  p.drawPath(tri);
  return img;
}

// The rights button: a vertical slip at the right edge.
QImage RightsButton(int w, int h) {
  // There is no state parameter because the catalogue gives this button a single picture.
  QImage img = NewImage(w, h, kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGold, 1));
  p.setBrush(kPaper);
  p.drawRoundedRect(QRectF(2.5, 2.5, w - 5, h - 5), 3, 3);
  // Characters start at 12 and take 22 pixels each, so two end at 56. With the catalogue's height
  // of 81 the blank seal starts at 59, so a third character would run into it.
  VerticalText(p, w / 2.0, 12, S(149), Ming(17, true), kInk, 22);
  Seal(p, QRectF(w / 2.0 - 7, h - 22, 14, 14), QString());
  return img;
}

// ---------------------------------------------------------------------------------------------
// Large pictures.

void PaperGrain(QImage& img, QRect area) {
  // A faint regular laid-paper texture: horizontal chain lines every 6 pixels.
  QPainter p(&img);
  // This opens its own painter on the image, and Qt allows one active painter per device. Callers
  // must add the grain before they create their painter, which also puts the texture beneath
  // everything else. The alpha of 7 out of 255 keeps it barely visible.
  p.setPen(QPen(QColor(0, 0, 0, 7), 1));
  for (int y = area.top() + 3; y < area.bottom(); y += 6) p.drawLine(area.left(), y, area.right(), y);
}

// Divides the 800 x 600 window into a 56-pixel top bar, a 32-pixel bottom bar and a 75-pixel band
// on the right. What remains is 725 x 512 at (0, 56), exactly the area that receives the paper
// grain.
QImage StartScreen() {
  QImage img = NewImage(800, 600, kPaper);
  PaperGrain(img, QRect(0, 56, 725, 512));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, 800, 56), kNavy);
  p.fillRect(QRect(0, 568, 800, 32), kNavy);
  p.setPen(QPen(kGold, 1));
  p.drawLine(0, 55, 800, 55);
  p.drawLine(0, 568, 800, 568);
  // The right-hand band holding the rights button, like a book's spine.
  p.fillRect(QRect(725, 56, 75, 512), kNavyLight);
  p.setPen(QPen(kGold, 1));
  p.drawLine(725, 56, 725, 568);
  // The spine shows the last two characters of the same string that is set in full as the title,
  // so a change to that string changes both.
  VerticalText(p, 762, 90, S(101).right(2), Kai(30), kPaper, 38);
  // The title page.
  DoubleFrame(p, QRectF(40, 80, 645, 468), kRule, 4);
  Text(p, QRectF(40, 104, 645, 90), S(101), Kai(64), kInk);
  p.setPen(QPen(kRule, 1));
  p.drawLine(QPointF(180, 204), QPointF(545, 204));
  p.drawLine(QPointF(180, 208), QPointF(545, 208));
  Seal(p, QRectF(590, 110, 56, 56), QStringLiteral("字典珍藏"));
  // The start-screen lines are drawn by the program at (240, 237..285); keep them on bare paper.
  p.setPen(QPen(kRule, 1));
  // This rule and the one at 208 enclose the strip kept free for the program's own lines; anything
  // drawn between them would show through behind that text.
  p.drawLine(QPointF(180, 312), QPointF(545, 312));
  Text(p, QRectF(40, 330, 645, 40), QStringLiteral("形 ・ 音 ・ 義"), Kai(26), kInkSoft);
  Text(p, QRectF(40, 470, 645, 40), QStringLiteral("Velnor"), Latin(16), kInkSoft);
  return img;
}

// The heading takes the last four characters of the string that also labels the results tab, so
// the tab and the panel it opens carry the same words.
QImage ResultsPanel() {
  QImage img = NewImage(726, 514, kPaper);
  PaperGrain(img, img.rect());
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Text(p, QRectF(16, 10, 200, 36), S(121).right(4), Kai(24), kInk, Qt::AlignLeft | Qt::AlignVCenter);
  p.setPen(QPen(kRule, 1));
  // The rules end at x 668 so that they stay clear of the seal's column, which starts at 684.
  for (double y : {178.0, 330.0, 484.0}) p.drawLine(QPointF(16, y), QPointF(668, y));
  p.drawLine(QPointF(16, 47), QPointF(668, 47));
  p.drawLine(QPointF(16, 50), QPointF(668, 50));
  Seal(p, QRectF(684, 14, 30, 30), QStringLiteral("查詢"));
  return img;
}

// The practice grid around a headword: a square with its diagonals and centre lines dashed.
void GlyphGrid(QPainter& p, QRectF r) {
  // The filled square goes first because its brush would cover the guide lines. The dashes use
  // cinnabar at alpha 110, so a glyph drawn on top stays dominant.
  p.setBrush(QColor(255, 251, 242));
  p.setPen(QPen(kCinnabar, 1.5));
  p.drawRect(r);
  QPen dash(QColor(kCinnabar.red(), kCinnabar.green(), kCinnabar.blue(), 110), 1, Qt::DashLine);
  p.setPen(dash);
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
  p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
  p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

// The frame and grid stand on a picture of their own, separate from the text strip. The grid
// covers 28.5 to 89.5 across and 25.5 to 86.5 down, which is where a headword has to be placed to
// sit on its centre lines.
QImage GlyphBox() {
  QImage img = NewImage(120, 114, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  DoubleFrame(p, QRectF(1, 1, 118, 112), kRule, 2);
  GlyphGrid(p, QRectF(28.5, 25.5, 61, 61));
  return img;
}

// Draws only the fixed parts of a result row: frame, divider, captions and marks. The spaces
// between the captions stay blank for the values.
QImage RowStrip() {
  QImage img = NewImage(516, 109, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  DoubleFrame(p, QRectF(1, 1, 514, 107), kRule, 2);
  p.setPen(QPen(kRule, 1, Qt::DotLine));
  p.drawLine(QPointF(10, 55), QPointF(506, 55));
  const QFont label = Ming(13, true);
  // Captions are right-aligned so that each ends just before its value, whatever its length. The
  // code caption starts at 196 and is 54 wide, so it ends at 250, five pixels before the value's
  // box at 255.
  auto L = [&](double x, double y, double w, const QString& s) {
    Text(p, QRectF(x, y, w, 19), s, label, kInk, Qt::AlignRight | Qt::AlignVCenter);
  };
  // Boxes: field 4 at 86, code at 255, field 3 at 408 (top 17); readings at 56/176/319/432 (72).
  auto Mark = [&](double x, double y) {
    // A diamond 8 pixels across, centred on the given point. The one at x 74 spans 70 to 78 and so
    // leaves 8 pixels before the box at 86. It changes both pen and brush, which the caption
    // helper can ignore because drawing text sets its own pen.
    QPainterPath d;
    d.moveTo(x, y - 4);
    d.lineTo(x + 4, y);
    d.lineTo(x, y + 4);
    d.lineTo(x - 4, y);
    d.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kCinnabar);
    p.drawPath(d);
  };
  Mark(74, 26);
  L(196, 17, 54, QStringLiteral("字碼"));
  Mark(396, 26);
  L(4, 72, 48, QStringLiteral("拼音"));
  L(120, 72, 52, QStringLiteral("聲調"));
  L(262, 72, 52, QStringLiteral("注音"));
  L(376, 72, 52, QStringLiteral("聲調"));
  return img;
}

// The page has two halves divided at x 271, new form on the left and old form on the right, plus a
// column for the entry image. As on the result row, captions are part of the picture and values
// are not, so moving one means moving the program's matching box.
QImage InfoPanel() {
  QImage img = NewImage(725, 511, kPaper);
  PaperGrain(img, img.rect());
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  DoubleFrame(p, QRectF(6, 44, 530, 420), kRule, 3);
  Text(p, QRectF(16, 8, 300, 32), S(122).right(4), Kai(24), kInk, Qt::AlignLeft | Qt::AlignVCenter);
  p.setPen(QPen(kRule, 1));
  p.drawLine(QPointF(271, 60), QPointF(271, 420));
  const QFont head = Kai(18);
  Text(p, QRectF(16, 60, 120, 28), QStringLiteral("新字形"), head, kCinnabar, Qt::AlignLeft | Qt::AlignVCenter);
  Text(p, QRectF(284, 60, 120, 28), QStringLiteral("舊字形"), head, kCinnabar, Qt::AlignLeft | Qt::AlignVCenter);
  const QFont lab = Ming(13, true);
  auto L = [&](double x, double y, double w, const QString& s) {
    Text(p, QRectF(x, y, w, 20), s, lab, kInk, Qt::AlignRight | Qt::AlignVCenter);
  };
  // Left half: radical 99, residual 131, total 161, stroke orders 195/227, readings 260..356.
  L(14, 99, 72, QStringLiteral("部首"));
  L(14, 131, 72, QStringLiteral("部外筆畫"));
  L(14, 161, 72, QStringLiteral("總筆畫"));
  L(14, 195, 72, QStringLiteral("筆順"));
  L(14, 308, 58, QStringLiteral("拼音"));
  Text(p, QRectF(200, 240, 58, 18), QStringLiteral("聲調"), Ming(12), kInkSoft);
  // Right half, the same rows a few pixels lower.
  L(284, 100, 70, QStringLiteral("部首"));
  L(284, 132, 70, QStringLiteral("部外筆畫"));
  L(284, 164, 70, QStringLiteral("總筆畫"));
  L(284, 196, 70, QStringLiteral("筆順"));
  L(284, 309, 56, QStringLiteral("注音"));
  Text(p, QRectF(467, 242, 58, 18), QStringLiteral("聲調"), Ming(12), kInkSoft);
  // Headword glyph frames (glyphs at 200,120 and 470,120, 32 x 32).
  GlyphGrid(p, QRectF(196.5, 116.5, 39, 39));
  GlyphGrid(p, QRectF(466.5, 116.5, 39, 39));
  // Bottom line: field 4 at 179, code text at 312, field 3 at 450 (top 438).
  p.setPen(QPen(kRule, 1));
  p.drawLine(QPointF(16, 428), QPointF(526, 428));
  L(250, 438, 58, QStringLiteral("字碼"));
  // The entry image column.
  Text(p, QRectF(547, 40, 169, 24), QStringLiteral("原書條目"), Ming(14, true), kInk);
  // The frame is 6 pixels wider and 8 taller than the 171 x 400 placeholder pictures, which leaves
  // 3 and 4 pixels around an image of that size centred in it.
  DoubleFrame(p, QRectF(543, 62, 177, 408), kRule, 2);
  return img;
}

QImage RightsNotice() {
  QImage img = NewImage(724, 511, kPaper);
  PaperGrain(img, img.rect());
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  DoubleFrame(p, QRectF(30, 24, 664, 463), kRule, 4);
  Text(p, QRectF(30, 60, 664, 60), S(101), Kai(44), kInk);
  Text(p, QRectF(30, 130, 664, 40), S(149) + QStringLiteral("聲明"), Kai(26), kCinnabar);
  // An em space, U+2003, is inserted by number after the two colons, since it would be hard to
  // tell from an ordinary space inside a literal.
  const QStringList lines = {
      QStringLiteral("本電子版之文字、字形、書頁影像及讀音"),
      QStringLiteral("均受著作權法保護，版權所有，翻印必究。"),
      QStringLiteral("製作：") + QChar(0x2003) + QStringLiteral("Velnor"),
      QStringLiteral("出版：") + QChar(0x2003) + QStringLiteral("Velnor"),
      QStringLiteral("版本 1.0"),
  };
  // Lines are 40 pixels apart from 200, so the fifth ends at 394, just above the seal at 400. A
  // sixth would start level with the seal.
  for (int i = 0; i < lines.size(); ++i)
    Text(p, QRectF(30, 200 + i * 40, 664, 34), lines[i], Ming(20), kInk);
  Seal(p, QRectF(604, 400, 60, 60), QStringLiteral("版權所有"));
  return img;
}

// The picture is taller than the window because it is meant to scroll. The title and credits fill
// the upper part, and the closing words are placed so that they stand alone in the rows visible at
// the end.
QImage ClosingPicture() {
  QImage img = NewImage(724, 1511, kPaper);
  PaperGrain(img, img.rect());
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Text(p, QRectF(0, 120, 724, 90), S(101), Kai(60), kInk);
  p.setPen(QPen(kRule, 1));
  p.drawLine(QPointF(200, 230), QPointF(524, 230));
  p.drawLine(QPointF(200, 234), QPointF(524, 234));
  struct Credit {
    const char16_t* role;
    const char16_t* who;
  };
  // Six entries, 110 pixels apart from y 330, put the last role at 880 and its name's lower edge
  // at 944, above row 1007 where the final screenful begins. A seventh would end at 1054 and show
  // in that final view.
  const Credit credits[] = {
      {u"編　　製", u"Velnor"},
      {u"出　　版", u"Velnor"},
      {u"書頁影像", u"原書逐頁掃描"},
      {u"字形字庫", u"明體．楷體"},
      {u"讀　　音", u"普通話標準讀音"},
      {u"程式設計", u"Velnor"},
  };
  double y = 330;
  for (const Credit& c : credits) {
    Text(p, QRectF(0, y, 724, 30), QString::fromUtf16(c.role), Kai(22), kCinnabar);
    const QString who = QString::fromUtf16(c.who);
    // The first unit decides the face for the whole name: ASCII selects the Latin font, anything
    // else the Ming one. The name must not be empty, because front() needs a character.
    const bool latin = who.front().unicode() < 0x80;
    Text(p, QRectF(0, y + 34, 724, 30), who, latin ? Latin(20) : Ming(20), kInk);
    y += 110;
  }
  // The last screenful, shown when the scrolling stops (rows 1007..1511).
  Text(p, QRectF(0, 1150, 724, 60), QStringLiteral("謝謝使用"), Kai(44), kInk);
  Seal(p, QRectF(322, 1240, 80, 80), QStringLiteral("再會珍重"));
  Text(p, QRectF(0, 1350, 724, 30), S(101) + QStringLiteral("　版本 1.0"), Ming(16), kInkSoft);
  return img;
}

// The Yes and No faces of the exit question: round seals.
void RoundFace(QPainter& p, QRectF r, const QString& ch, bool lit) {
  // Lit and unlit faces swap fill and ink but share their geometry. Shrinking the circle by one
  // pixel keeps the 2-pixel outline within the rectangle, so a 37-pixel picture isn't clipped.
  p.setPen(QPen(kCinnabar, 2));
  p.setBrush(lit ? kCinnabar : kPaper);
  p.drawEllipse(r.adjusted(1, 1, -1, -1));
  Text(p, r, ch, Kai(static_cast<int>(r.height() * 0.6)), lit ? kPaper : kCinnabar);
}

// Contains both answers in their unlit form; the lit ones are separate pictures that are laid over
// them.
QImage ExitQuestion() {
  QImage img = NewImage(276, 194, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, 276, 34), kNavy);
  Text(p, QRectF(12, 0, 252, 34), S(101), Kai(20), kPaper, Qt::AlignLeft | Qt::AlignVCenter);
  DoubleFrame(p, QRectF(1, 1, 274, 192), kGold, 2);
  Text(p, QRectF(0, 50, 276, 40), QStringLiteral("確定要離開本字典嗎？"), Ming(18, true), kInk);
  // Image1 (Yes) at 90,110 and Image2 (No) at 157,110, 37 x 37 each.
  RoundFace(p, QRectF(90, 110, 37, 37), QStringLiteral("是"), false);
  RoundFace(p, QRectF(157, 110, 37, 37), QStringLiteral("否"), false);
  return img;
}

// Fills a 37 x 37 picture with the lit face at the origin. Laid over the dialog at (90, 110) or
// (157, 110), it covers the unlit face without any shift, as long as both calls use the same size.
QImage ExitFace(const QString& ch) {
  QImage img = NewImage(37, 37, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  RoundFace(p, QRectF(0, 0, 37, 37), ch, true);
  return img;
}

// The relation checkbox and its label, as the input dialog shows it at 150,154.
void RelationBox(QPainter& p, QPointF at, bool ticked) {
  // Everything is placed relative to the given point, so the dialog and the stand-alone ticked
  // picture share one drawing. The label starts 22 pixels in and is 156 wide, which adds up to the
  // 178-pixel width of that picture.
  QRectF box(at.x() + 3, at.y() + 4, 14, 14);
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(QColor(255, 252, 244));
  p.drawRect(box);
  if (ticked) {
    QPainterPath tick;
    tick.moveTo(box.left() + 3, box.center().y());
    tick.lineTo(box.left() + 6, box.bottom() - 3);
    tick.lineTo(box.right() - 2, box.top() + 2);
    p.setPen(QPen(kCinnabar, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  }
  Text(p, QRectF(at.x() + 22, at.y(), 156, 22), QStringLiteral("可選擇以下關聯代換"), Ming(15, true),
       kInk, Qt::AlignLeft | Qt::AlignVCenter);
}

QImage InputDialog() {
  QImage img = NewImage(455, 352, Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, 455, 352), kPaper);
  p.fillRect(QRect(0, 0, 455, 44), kNavy);
  Text(p, QRectF(18, 0, 300, 44), QStringLiteral("輸入查詢"), Kai(24), kPaper, Qt::AlignLeft | Qt::AlignVCenter);
  DoubleFrame(p, QRectF(1, 1, 453, 350), kGold, 2);
  Text(p, QRectF(60, 95, 184, 28), QStringLiteral("請輸入漢字："), Ming(18, true), kInk,
       Qt::AlignRight | Qt::AlignVCenter);
  // The frame of the relations, headed by the checkbox.
  p.setPen(QPen(kRule, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(60, 165, 335, 125));
  // Erases part of the frame's top edge at y 165 to make room for the checkbox line. It has to
  // come after the frame and before the checkbox, or it would leave the line visible or wipe out
  // the label.
  p.fillRect(QRectF(146, 154, 184, 24), kPaper);
  RelationBox(p, QPointF(150, 154), false);
  const QFont f = Ming(16);
  const QString row1[] = {QStringLiteral("簡繁"), QStringLiteral("異體"), QStringLiteral("通假")};
  const QString row2[] = {QStringLiteral("新舊"), QStringLiteral("日中"), QStringLiteral("正訛"),
                          QStringLiteral("古今")};
  // The two rows use different pitches to spread three and four captions over the same frame. The
  // upper row ends at 290 + 80 = 370 and the lower one at 306 + 72 = 378, both inside the frame's
  // right edge at 395.
  for (int i = 0; i < 3; ++i) Text(p, QRectF(90 + i * 100, 196, 80, 26), row1[i], f, kInk);
  for (int i = 0; i < 4; ++i) Text(p, QRectF(72 + i * 78, 240, 72, 26), row2[i], f, kInk);
  // The bottom bar with the captions under the empty OK and Cancel images.
  p.fillRect(QRect(2, 314, 451, 36), kPaperDeep);
  p.setPen(QPen(kRule, 1));
  p.drawLine(2, 314, 453, 314);
  // Both captions use 63 x 24 boxes and the same font as DialogButton, so a hover or pressed
  // picture placed at the same corner covers the caption exactly.
  Text(p, QRectF(275, 324, 63, 24), QStringLiteral("確定"), Ming(16, true), kInk);
  Text(p, QRectF(358, 324, 63, 24), QStringLiteral("取消"), Ming(16, true), kInk);
  return img;
}

// The ticked counterpart of the checkbox line, drawn from the origin so that it can be laid over
// the dialog at (150, 154).
QImage TickedRelation() {
  QImage img = NewImage(178, 22, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  RelationBox(p, QPointF(0, 0), true);
  return img;
}

// Makes the hover and pressed looks; the resting look is just the caption in the dialog itself.
// The background is the colour of the dialog's bottom bar, so the corners outside the rounded
// shape disappear against it.
QImage DialogButton(const QString& label, bool pressed) {
  QImage img = NewImage(63, 24, kPaperDeep);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(pressed ? kCinnabar : kGold, 1.5));
  p.setBrush(pressed ? kCinnabar : QColor(252, 247, 234));
  p.drawRoundedRect(QRectF(1, 1, 61, 22), 4, 4);
  QRectF tr(0, 0, 63, 24);
  if (pressed) tr.translate(1, 1);
  Text(p, tr, label, Ming(16, true), pressed ? kPaper : kCinnabar);
  return img;
}

// The font is passed in so that each language's message is set in a face with the right regional
// glyph forms.
QImage Placeholder(const QString& text, const QFont& font) {
  QImage img = NewImage(171, 400, QColor(250, 250, 250));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor grey(178, 178, 178);
  DoubleFrame(p, QRectF(8, 8, 155, 384), grey, 4);
  const double step = 34;
  // Centres the column on y 200, half the picture's height. Six characters start at 98 and end at
  // 302; eight start at 64 and end at 336. The frame limits the length to about eleven characters
  // at this step.
  const double top = 200 - step * text.size() / 2.0;
  VerticalText(p, 85.5, top, text, font, grey, step);
  return img;
}

QImage ToolboxPicture() {
  QImage img = NewImage(16, 16, kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(2, 2, 12, 12), kPaper);
  Text(p, QRectF(0, 0, 16, 16), QStringLiteral("字"), Kai(12), kInk);
  return img;
}

// One label per section, from its page range: the section's number in Chinese numerals and its
// pages, so a reader finds a page as in the printed table of contents.
// Tens are written the compact classical way (十, 廿, 卅, 卌) so every number fits two characters.
QString ChineseNumber(int n) {
  static const QString digits = QStringLiteral("〇一二三四五六七八九");
  static const QString tens = QStringLiteral("十廿卅卌");
  // Works for 0 to 49, since the tens string has four entries. 7 gives 七, 13 gives 十三, 25 gives 廿五
  // and 49 gives 卌九. A round ten from 20 on is written in full instead, so 30 gives 三十.
  if (n < 10) return digits.mid(n, 1);
  if (n == 10) return QStringLiteral("十");
  QString s = tens.mid(n / 10 - 1, 1);
  if (n % 10) s += digits.mid(n % 10, 1);
  else if (n >= 20) s = digits.mid(n / 10, 1) + QStringLiteral("十");
  return s;
}

// Both versions share one layout, so a highlighted cell can be cut from the second strip and shown
// over the same rows of the first.
QImage MenuStrip(bool highlighted) {
  QImage img = NewImage(83, 789, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (int k = 0; k < resources::kMenuCells; ++k) {
    // Cell k shows section k, so the section table needs at least kMenuCells entries in the order
    // in which the menu lists them. The printed number is k + 1.
    const mainlogic::BookSection& s = mainlogic::kBookSections[static_cast<size_t>(k)];
    QRectF cell(0, 16 * k, 83, 16);
    // Normal cells alternate between two paper shades to keep the rows apart, whereas highlighted
    // cells share one colour.
    p.fillRect(cell, highlighted ? kCinnabar : (k % 2 ? kPaper : QColor(241, 232, 211)));
    p.setPen(QPen(highlighted ? kCinnabar.darker(120) : kPaperDeep.darker(112), 1));
    p.drawLine(QPointF(0, cell.bottom() - 0.5), QPointF(83, cell.bottom() - 0.5));
    const QColor ink = highlighted ? kPaper : kInk;
    Text(p, QRectF(3, cell.top(), 26, 16), ChineseNumber(k + 1), Ming(12, true), ink,
         Qt::AlignLeft | Qt::AlignVCenter);
    // A section of a single page shows one number instead of a range such as 12-12.
    const QString pages = s.first == s.last ? QString::number(s.first)
                                            : QStringLiteral("%1-%2").arg(s.first).arg(s.last);
    Text(p, QRectF(27, cell.top(), 54, 16), pages, Latin(11), highlighted ? kPaper : kInkSoft,
         Qt::AlignRight | Qt::AlignVCenter);
  }
  // 49 cells of 16 rows end at 784, and the remaining 5 rows of the 789 are painted navy because
  // they belong to no cell.
  p.fillRect(QRect(0, 784, 83, 5), kNavy);
  // Painting is finished explicitly here, because the conversion that follows reads the image
  // while the painter object is still in scope.
  p.end();
  // The strips were designed as 8-bit pictures.
  return img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

// ---------------------------------------------------------------------------------------------
// Cursors and the icon. Black outline, white fill, transparent elsewhere.

QImage CursorCanvas() {
  // The transparent fill is needed because a new image's pixels are undefined. Returned without
  // further drawing, this canvas is also the blank cursor, number 210.
  QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// The black outline and white fill keep a cursor visible on both dark and light backgrounds.
void StrokeFill(QPainter& p, const QPainterPath& path) {
  p.setPen(QPen(Qt::black, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(path);
}

// A hand with the index finger up, its tip at (tip_x, tip_y).
QPainterPath PointingHand(double tx, double ty) {
  QPainterPath h;
  // The finger is 5 pixels wide and centred on tx, with its top at ty. Passing a cursor's hot spot
  // from the catalogue therefore puts the tip right on the point that clicks.
  h.addRoundedRect(QRectF(tx - 2.5, ty, 5, 16), 2.5, 2.5);
  QPainterPath palm;
  palm.addRoundedRect(QRectF(tx - 3, ty + 10, 17, 15), 4, 4);
  // Three folded fingers, each 4 pixels wide, stand side by side from tx + 2.5. They start 8
  // pixels below the tip and overlap the palm, which begins at ty + 10.
  for (int i = 0; i < 3; ++i) palm.addRoundedRect(QRectF(tx + 2.5 + i * 4, ty + 8, 4, 8), 2, 2);
  // Joining finger and palm into one path gives the hand a common outline, where stroking them
  // separately would draw a line across the place where they overlap.
  return h.united(palm);
}

QImage HandCursor(double tx, double ty, bool speaking) {
  QImage img = CursorCanvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  StrokeFill(p, PointingHand(tx, ty));
  if (speaking) {
    p.setPen(QPen(kCinnabar, 1.6));
    p.setBrush(Qt::NoBrush);
    // The rectangles grow by 6 and move back by 3 each time, so the arcs share the centre (20, 6)
    // with radii 4, 7 and 10. Qt measures angles in sixteenths of a degree: starting at -45 and
    // sweeping 90 opens them to the right.
    for (int i = 0; i < 3; ++i) p.drawArc(QRectF(16 - i * 3, 2 - i * 3, 8 + i * 6, 8 + i * 6), -45 * 16, 90 * 16);
  }
  return img;
}

// Draws an hourglass whose waist, from 15 to 17 at y 16, lies on the hot spot (16, 16) given in
// the catalogue.
QImage BusyCursor() {
  QImage img = CursorCanvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath glass;
  glass.moveTo(8, 4);
  glass.lineTo(24, 4);
  glass.lineTo(17, 16);
  glass.lineTo(24, 28);
  glass.lineTo(8, 28);
  glass.lineTo(15, 16);
  glass.closeSubpath();
  StrokeFill(p, glass);
  p.setPen(Qt::NoPen);
  p.setBrush(kCinnabar);
  // The sand is a separate path drawn after the glass, because the white fill of the glass would
  // otherwise hide it.
  QPainterPath sand;
  sand.moveTo(11, 26.5);
  sand.lineTo(21, 26.5);
  sand.lineTo(16, 20);
  sand.closeSubpath();
  p.drawPath(sand);
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(6, 3, 26, 3);
  p.drawLine(6, 29, 26, 29);
  return img;
}

// The fist is assembled from overlapping rounded shapes: a palm and four knuckles 5 pixels wide at
// a pitch of 4.5.
QImage ClosedHand() {
  QImage img = CursorCanvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath fist;
  fist.addRoundedRect(QRectF(7, 11, 19, 14), 5, 5);
  for (int i = 0; i < 4; ++i) fist.addRoundedRect(QRectF(8 + i * 4.5, 9, 5, 6), 2.5, 2.5);
  // simplified() merges the intersecting parts into one shape, so no palm or knuckle edges are
  // stroked inside the fist. The gaps between the fingers are lost with them, which is why three
  // short lines are drawn afterwards at 12.5, 17 and 21.5.
  StrokeFill(p, fist.simplified());
  p.setPen(QPen(Qt::black, 1));
  for (int i = 1; i < 4; ++i) p.drawLine(QPointF(8 + i * 4.5, 10), QPointF(8 + i * 4.5, 14));
  return img;
}

QImage OpenHand() {
  QImage img = CursorCanvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath hand;
  hand.addRoundedRect(QRectF(6, 13, 18, 15), 6, 6);
  const double lefts[] = {6.5, 10.5, 14.5, 18.5};
  const double tops[] = {4, 1, 2, 5};
  // Fingers start at different heights for a natural hand but are all 16 long. The shortest reach,
  // from 1 to 17, still runs into the palm at 13, so merging the parts leaves no gap.
  for (int i = 0; i < 4; ++i) hand.addRoundedRect(QRectF(lefts[i] - 1.5, tops[i], 4.5, 16), 2.2, 2.2);
  // The thumb starts at x 21, inside the palm's right edge at 24, and sticks out to 30.
  hand.addRoundedRect(QRectF(21, 14, 9, 4.5), 2.2, 2.2);
  StrokeFill(p, hand.simplified());
  return img;
}

QImage MagnifierCursor() {
  QImage img = CursorCanvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The handle comes first so that the lens covers its inner end. The lens is centred on (15, 15),
  // the catalogue's hot spot, and its fill has alpha 200, which lets a little of what lies beneath
  // show through.
  p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(22, 22), QPointF(29, 29));
  p.setPen(QPen(Qt::black, 1.5));
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawEllipse(QPointF(15, 15), 9, 9);
  p.setPen(QPen(Qt::black, 1));
  p.drawLine(QPointF(12, 15), QPointF(18, 15));
  p.drawLine(QPointF(15, 12), QPointF(15, 18));
  return img;
}

// Every measure derives from the size, so the three icon files are drawn afresh at their own
// resolution instead of being scaled from one picture.
QImage ProgramIcon(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // One sixteenth of the size is the margin: 1 pixel at 16, 2 at 32 and 3 at 48.
  const double m = size / 16.0;
  p.setPen(Qt::NoPen);
  p.setBrush(kCinnabar);
  p.drawRoundedRect(QRectF(m, m, size - 2 * m, size - 2 * m), size / 8.0, size / 8.0);
  // The inner frame sits at three margins from the edge. At 16 pixels that would leave only 10 for
  // the character, so the small icon goes without it.
  if (size >= 32) {
    p.setPen(QPen(kPaper, size / 32.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(3 * m, 3 * m, size - 6 * m, size - 6 * m));
  }
  Text(p, QRectF(0, 0, size, size), QStringLiteral("字"), Kai(static_cast<int>(size * 0.66)), kPaper);
  return img;
}

// ---------------------------------------------------------------------------------------------

struct ButtonLook {
  // Matches the normal picture's number in kButtons, from which main takes the size and the
  // numbers of the other states. The label is used by tool buttons and tabs, and px by tool
  // buttons alone; the remaining rows leave them empty or 0.
  int normal;
  enum Kind { kTool, kTab, kArrowUp, kArrowDown, kRights } kind;
  QString label;
  int px;  // label size (tool buttons)
};

// Labels are cut out of the main string table by position, so rewording one of those strings also
// changes or misplaces the text on its button. A number here that kButtons lacks ends the run,
// while a kButtons entry with no row here gets no picture. The line break in the label of 119 sets
// it as two lines on a button that is higher than it is wide.
std::vector<ButtonLook> ButtonLooks() {
  return {
      {101, ButtonLook::kTab, S(121).right(4), 0},     // 查詢結果
      {104, ButtonLook::kTab, S(122).right(4), 0},     // 單字訊息
      {107, ButtonLook::kTab, S(123), 0},              // 顯示原頁
      {10101, ButtonLook::kTab, S(150), 0},            // 瀏覽原書
      {110, ButtonLook::kTool, S(109), 15},            // 放大
      {113, ButtonLook::kTool, S(110), 13},            // 縮小
      {116, ButtonLook::kTool, S(107), 16},            // 列印
      {119, ButtonLook::kTool, S(106).left(1) + "\n" + S(106).right(1), 12},  // 發/聲
      {122, ButtonLook::kTool, S(111).left(2), 13},    // 上一
      {125, ButtonLook::kTool, S(114).left(2), 13},    // 下一
      {128, ButtonLook::kTool, S(117).right(2), 13},   // 說明
      {131, ButtonLook::kTool, S(120), 13},            // 離開
      {13905, ButtonLook::kTool, S(119).mid(2, 2), 13},  // 最小
      {13908, ButtonLook::kTool, S(108).left(2), 10},  // 複製
      {13801, ButtonLook::kTool, S(102).mid(2, 4), 13},  // 漢字查詢
      {13804, ButtonLook::kTool, S(103).left(2) + S(103).mid(3, 2), 13},  // 部首筆畫
      {13807, ButtonLook::kTool, S(104).left(2) + S(104).mid(3, 2), 13},  // 注音聲調
      {13810, ButtonLook::kTool, S(105).left(4), 13},  // 書寫順序
      {170, ButtonLook::kArrowUp, QString(), 0},
      {17003, ButtonLook::kArrowDown, QString(), 0},
      {13813, ButtonLook::kRights, QString(), 0},
  };
}

// Saves the pictures below one directory and remembers their relative paths for the resource list.
// Failures are reported on stderr and kept in a flag that is never cleared, so a single run can
// report several problems and still end as failed.
class Writer {
 public:
  explicit Writer(QString dir) : dir_(std::move(dir)) {}

  // Returns the state of the whole run, not just of this picture: after an earlier failure it
  // gives false even if this save worked. The suffix tells apart several files of one number, for
  // example icon/102-16.png.
  bool Put(ArtKind kind, int id, const QImage& img, const QString& suffix = QString()) {
    const QString sub = kind == ArtKind::kBitmap ? "bitmap" : kind == ArtKind::kCursor ? "cursor" : "icon";
    const QString rel = QStringLiteral("%1/%2%3.png").arg(sub).arg(id).arg(suffix);
    // mkpath also succeeds when the directory already exists, so calling it for each picture is
    // harmless.
    QDir().mkpath(dir_ + "/" + sub);
    if (!img.save(dir_ + "/" + rel, "PNG")) {
      std::fprintf(stderr, "generate_artwork: cannot write %s\n", qPrintable(rel));
      ok_ = false;
    }
    files_.push_back(rel);
    return ok_;
  }

  // The drawings contain fixed sizes of their own, so this compares them with the catalogue and
  // catches a change made in only one of the two. A mismatch marks the run as failed but the
  // picture can still be written.
  bool Check(int id, const QImage& img, int w, int h) {
    if (img.width() != w || img.height() != h) {
      std::fprintf(stderr, "generate_artwork: picture %d is %dx%d, not %dx%d\n", id, img.width(),
                   img.height(), w, h);
      ok_ = false;
    }
    return ok_;
  }

  // Call it after the last Put, since it lists only what has been recorded by then. The prefix
  // /artwork joined to a relative path such as bitmap/138.png gives :/artwork/bitmap/138.png, the
  // form ArtPath builds for lookups.
  bool WriteQrc() {
    QFile f(dir_ + "/artwork.qrc");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&f);
    out << "<RCC>\n  <qresource prefix=\"/artwork\">\n";
    for (const QString& rel : files_) out << "    <file>" << rel << "</file>\n";
    out << "  </qresource>\n</RCC>\n";
    return ok_;
  }

  bool ok() const { return ok_; }

 private:
  QString dir_;
  std::vector<QString> files_;
  bool ok_ = true;
};

}  // namespace

// A contact sheet of the small pictures at twice their size, for looking at the set as a whole.
bool WriteSheet(const QString& dir, const QString& out) {
  QStringList files;
  // Files are taken folder by folder in name order, so the sheet is arranged the same way each
  // time it is made.
  for (const QString& sub : {QStringLiteral("bitmap"), QStringLiteral("cursor"), QStringLiteral("icon")})
    for (const QString& f : QDir(dir + "/" + sub).entryList({"*.png"}, QDir::Files, QDir::Name))
      files << sub + "/" + f;
  QImage sheet(1400, 1400, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(200, 200, 200));
  QPainter p(&sheet);
  int x = 8, y = 8, row_h = 0;
  for (const QString& f : files) {
    QImage img(dir + "/" + f);
    // Pictures with a side above 200 pixels, such as panels and dialogs, are passed over; at
    // double size they would crowd out the small ones.
    if (img.width() > 200 || img.height() > 200) continue;
    const QSize sz = img.size() * 2;
    // Starts a new row when the doubled picture would cross the right margin. The step down is the
    // tallest picture of the finished row plus 20 pixels, which leaves space for the file names
    // written 11 pixels below each picture.
    if (x + sz.width() > sheet.width() - 8) {
      x = 8;
      y += row_h + 20;
      row_h = 0;
    }
    p.drawImage(QRect(QPoint(x, y), sz), img);
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
    p.drawText(QPoint(x, y + sz.height() + 11), QFileInfo(f).baseName());
    x += sz.width() + 10;
    row_h = std::max(row_h, sz.height());
  }
  return sheet.save(out, "PNG");
}

// ---------------------------------------------------------------------------------------------
// The radical, reading and stroke-order dialogs and the zhuyin keyboard.

const QColor kBoxBack(236, 231, 224);  // the dialogs' text boxes
// The second background for the radical preview strip. The strip is made once for the dialog and
// once for the information page, so that its cells blend into the box around them.
const QColor kInfoBoxBack(255, 244, 227);

// Paper, a navy title band, a gold frame and the bottom bar with the OK and Cancel captions under
// the empty OK (x 321) and Cancel (x 405) images.
QImage QueryDialogFrame(int w, int h, const QString& title) {
  QImage img = NewImage(w, h, kPaper);
  // The grain covers 270 rows from y 44 and so ends at 314, where the bottom bar begins.
  PaperGrain(img, QRect(0, 44, w, 270));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, w, 44), kNavy);
  Text(p, QRectF(18, 0, 300, 44), title, Kai(24), kPaper, Qt::AlignLeft | Qt::AlignVCenter);
  Seal(p, QRectF(w - 42, 8, 28, 28), QString());
  DoubleFrame(p, QRectF(1, 1, w - 2, h - 2), kGold, 2);
  // The bar comes after the frame and hides the lower part of its inner rule. Starting at x 2 and
  // ending 2 pixels above the bottom, it leaves the outer gold rule untouched.
  p.fillRect(QRect(2, 314, w - 4, h - 316), kPaperDeep);
  p.setPen(QPen(kRule, 1));
  p.drawLine(2, 314, w - 3, 314);
  Text(p, QRectF(321, 324, 63, 24), QStringLiteral("確定"), Ming(16, true), kInk);
  Text(p, QRectF(405, 324, 63, 24), QStringLiteral("取消"), Ming(16, true), kInk);
  return img;
}

// An option: a round mark, filled in cinnabar when chosen, and its label; an optional note below.
void OptionLook(QPainter& p, const QRectF& r, const QString& label, bool chosen, int px,
                const QString& note = QString()) {
  // With a note, the first 22 rows hold the label and the rest the note: a height of 41 leaves 19
  // rows. Without one, the label and the mark are centred in the full height.
  const double line = note.isEmpty() ? r.height() : 22;
  const QPointF c(r.left() + 9, r.top() + line / 2);
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(QColor(255, 252, 244));
  p.drawEllipse(c, 6, 6);
  if (chosen) {
    p.setPen(Qt::NoPen);
    p.setBrush(kCinnabar);
    p.drawEllipse(c, 3.6, 3.6);
  }
  Text(p, QRectF(r.left() + 19, r.top(), r.width() - 19, line), label, Ming(px, true), chosen ? kCinnabar : kInk,
       Qt::AlignLeft | Qt::AlignVCenter);
  if (!note.isEmpty())
    Text(p, QRectF(r.left() + 19, r.top() + line, r.width() - 19, r.height() - line), note, Ming(12), kInkSoft,
         Qt::AlignLeft | Qt::AlignVCenter);
}

// The chosen look of an option as a picture of its own. Width, height, label and font size must
// equal those the dialog passes for the unchosen option, because this picture is laid over it and
// any difference would make the text jump.
QImage OptionPicture(int w, int h, const QString& label, int px, const QString& note = QString()) {
  QImage img = NewImage(w, h, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  OptionLook(p, QRectF(0, 0, w, h), label, true, px, note);
  return img;
}

// The prompt is right-aligned with 2 pixels to spare, so both reading prompts end at the same
// distance from the input that follows.
QImage PromptPicture(int w, int h, const QString& label) {
  QImage img = NewImage(w, h, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Text(p, QRectF(0, 0, w - 2, h), label, Ming(15, true), kInk, Qt::AlignRight | Qt::AlignVCenter);
  return img;
}

// Shared by the dialog and by the chosen picture 13602, which keeps the note identical in both.
const QString kNoRadicalNote = QStringLiteral("（不需選擇部首）");

// Draws both ways of searching in their unchosen state, by radical above the dotted rule and by
// total strokes below it. Each has its own pair of options for the character forms, and the chosen
// looks are separate pictures.
QImage RadicalDialog() {
  QImage img = QueryDialogFrame(499, 351, QStringLiteral("部首查詢"));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  OptionLook(p, QRectF(35, 63, 201, 25), QStringLiteral("請選擇部首及剩餘筆畫數"), false, 15);
  DoubleFrame(p, QRectF(25, 85, 252, 179), kRule, 2);
  // The picked radical's preview, framed like a headword.
  Text(p, QRectF(320, 94, 98, 22), QStringLiteral("所選部首"), Ming(14, true), kInkSoft);
  p.setPen(QPen(kCinnabar, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(340.5, 115.5, 57, 34));
  OptionLook(p, QRectF(282, 170, 81, 25), QStringLiteral("大陸字形"), false, 14);
  OptionLook(p, QRectF(373, 170, 81, 25), QStringLiteral("傳統字形"), false, 14);
  const QFont f = Ming(14, true);
  // The three parts of this sentence leave two gaps of 28 pixels for the numbers, from 368 to 396
  // and from 408 to 436.
  Text(p, QRectF(282, 210, 86, 24), QStringLiteral("剩餘筆畫數從"), f, kInk, Qt::AlignRight | Qt::AlignVCenter);
  Text(p, QRectF(396, 210, 12, 24), QStringLiteral("至"), Ming(12, true), kInk);
  Text(p, QRectF(436, 210, 40, 24), QStringLiteral("之間"), f, kInk, Qt::AlignLeft | Qt::AlignVCenter);
  p.setPen(QPen(kRule, 1, Qt::DotLine));
  p.drawLine(QPointF(20, 268), QPointF(479, 268));
  OptionLook(p, QRectF(35, 275, 153, 41), QStringLiteral("請輸入總筆畫數"), false, 15, kNoRadicalNote);
  OptionLook(p, QRectF(282, 278, 81, 25), QStringLiteral("大陸字形"), false, 14);
  OptionLook(p, QRectF(373, 278, 81, 25), QStringLiteral("傳統字形"), false, 14);
  return img;
}

// Names one stroke-count group of the chart. Group 3 reads 三畫, and the last group also stands for
// higher counts, so its heading gets the words for "and more".
QString StrokeHeading(int group) {
  if (group >= resources::kChartGroups) return ChineseNumber(resources::kChartGroups) + QStringLiteral("畫以上");
  return ChineseNumber(group) + QStringLiteral("畫");
}

// Mainland forms sit on a cooler paper than the radicals they follow, so the eye can tell the
// two apart in a row.
const QColor kRadicalCellPaper(252, 248, 236);
const QColor kMainlandCellPaper(232, 240, 236);

// Positions come from RadicalChartLayout rather than from numbers here, so the picture follows
// that layout when radicals are added or moved.
QImage RadicalChart() {
  QImage img = NewImage(resources::kChartWidth, resources::kChartHeight, kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const resources::ChartLayout layout = resources::RadicalChartLayout();
  for (const resources::ChartHeading& h : layout.headings) {
    p.fillRect(QRectF(1, h.top + 3, 231, resources::kChartHeading - 5), kPaperDeep);
    p.setPen(QPen(kRule, 1));
    p.drawLine(QPointF(1, h.top + 2.5), QPointF(231, h.top + 2.5));
    Text(p, QRectF(8, h.top + 2, 200, resources::kChartHeading - 2), StrokeHeading(h.group), Kai(14), kCinnabar,
         Qt::AlignLeft | Qt::AlignVCenter);
  }
  for (const resources::ChartCell& c : layout.cells) {
    // Half a pixel of offset and a side one pixel shorter than the cell put the thin outline on
    // pixel centres, which keeps it crisp and inside its own cell.
    const QRectF r(c.left + 0.5, c.top + 0.5, resources::kChartCell - 1, resources::kChartCell - 1);
    p.setPen(QPen(QColor(kRule.red(), kRule.green(), kRule.blue(), 90), 1));
    p.setBrush(c.mainland ? kMainlandCellPaper : kRadicalCellPaper);
    p.drawRect(r);
    Text(p, r.adjusted(0, 0, 0, 1), QString(QChar(c.code)), Kai(17, c.mainland), kInk);
  }
  return img;
}

// Every chart cell's character at its preview cell; the cells no chart cell names stay blank.
QImage RadicalStrip(const QColor& back) {
  QImage img = NewImage(232, 484, back);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  for (const resources::ChartCell& c : resources::RadicalChartLayout().cells) {
    // Preview cells are numbered row by row, so the remainder gives the column and the quotient
    // the row. At 21 pixels each, the 232 x 484 image has space for 11 columns and 23 rows.
    const int col = c.preview_cell % resources::kPreviewColumns, row = c.preview_cell / resources::kPreviewColumns;
    Text(p, QRectF(col * 21, row * 21, 21, 21), QString(QChar(c.code)), Kai(19, c.mainland), kInk);
  }
  return img;
}

// Both spelling options are drawn unchosen. The prompt for the reading itself is missing here
// because its wording depends on the chosen option; pictures 13503 and 13504 supply it.
QImage ReadingDialog() {
  QImage img = QueryDialogFrame(499, 351, QStringLiteral("音讀查詢"));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  DoubleFrame(p, QRectF(110, 70, 280, 54), kRule, 2);
  OptionLook(p, QRectF(153, 86, 81, 22), QStringLiteral("國語注音"), false, 14);
  OptionLook(p, QRectF(275, 86, 81, 22), QStringLiteral("漢語拼音"), false, 14);
  Text(p, QRectF(120, 215, 145, 21), QStringLiteral("請輸入音調："), Ming(15, true), kInk,
       Qt::AlignRight | Qt::AlignVCenter);
  p.setPen(QPen(kRule, 1, Qt::DotLine));
  p.drawLine(QPointF(120, 190), QPointF(380, 190));
  return img;
}

// The five strokes, drawn with a brush-like pen inside a tile.
void DrawStroke(QPainter& p, int stroke, const QRectF& r) {
  // Points are fractions of the rectangle, so the same shapes fit the narrow tiles and the wider
  // fourth one. The caller must set the pen first, since only the brush is set here.
  QPainterPath path;
  const double l = r.left(), t = r.top(), w = r.width(), h = r.height();
  switch (stroke) {
    case 0: path.moveTo(l + w * 0.15, t + h * 0.52); path.lineTo(l + w * 0.85, t + h * 0.46); break;
    case 1: path.moveTo(l + w * 0.5, t + h * 0.12); path.lineTo(l + w * 0.5, t + h * 0.88); break;
    case 2:
      path.moveTo(l + w * 0.7, t + h * 0.12);
      path.cubicTo(l + w * 0.68, t + h * 0.5, l + w * 0.5, t + h * 0.75, l + w * 0.18, t + h * 0.9);
      break;
    // Two strokes share this button, so the path has two separate parts: a short dot at the upper
    // left and a long right-falling curve.
    case 3:
      path.moveTo(l + w * 0.2, t + h * 0.14);
      path.lineTo(l + w * 0.36, t + h * 0.32);
      path.moveTo(l + w * 0.4, t + h * 0.4);
      path.cubicTo(l + w * 0.5, t + h * 0.62, l + w * 0.66, t + h * 0.8, l + w * 0.88, t + h * 0.86);
      break;
    // Stroke 4, the turning one, is handled here, as would be any number outside 0 to 3.
    default:
      path.moveTo(l + w * 0.15, t + h * 0.2);
      path.lineTo(l + w * 0.78, t + h * 0.18);
      path.lineTo(l + w * 0.7, t + h * 0.86);
      path.lineTo(l + w * 0.55, t + h * 0.76);
      break;
  }
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// Indexed by stroke number, in the same order as the cases of DrawStroke, the tiles in
// kStrokeTiles and the lit pictures 13703 to 13707. Reordering one of them means reordering all
// four.
const QString kStrokeNames[5] = {QStringLiteral("橫"), QStringLiteral("豎"), QStringLiteral("撇"),
                                 QStringLiteral("點捺"), QStringLiteral("折")};

void StrokeTile(QPainter& p, const QRectF& r, int stroke, bool lit) {
  p.setPen(QPen(lit ? kCinnabar : kRule, lit ? 1.6 : 1));
  p.setBrush(lit ? QColor(255, 246, 230) : QColor(252, 248, 236));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  const double label = 20;
  p.setPen(QPen(lit ? kCinnabar : kInk, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The stroke gets what remains above the 20-pixel label after its margins: 32 x 38 in a tile of
  // 40 x 68. The thick round pen set just before is what it is drawn with.
  DrawStroke(p, stroke, QRectF(r.left() + 4, r.top() + 6, r.width() - 8, r.height() - label - 10));
  p.setPen(QPen(kRule, 1));
  p.drawLine(QPointF(r.left() + 4, r.bottom() - label), QPointF(r.right() - 4, r.bottom() - label));
  Text(p, QRectF(r.left(), r.bottom() - label, r.width(), label), kStrokeNames[stroke], Ming(13, true),
       lit ? kCinnabar : kInk);
}

// Places and sizes of the stroke buttons in the dialog. StrokeHover reads its picture size from
// here as well, so a changed size must also be changed in the catalogue or the size check fails.
const QRectF kStrokeTiles[5] = {{87, 162, 40, 68}, {153, 162, 40, 68}, {217, 162, 40, 68}, {285, 162, 56, 74},
                                {368, 162, 40, 68}};

QImage OrderDialog() {
  QImage img = QueryDialogFrame(499, 351, QStringLiteral("筆順查詢"));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  OptionLook(p, QRectF(108, 81, 112, 23), QStringLiteral("傳統字形"), false, 15);
  OptionLook(p, QRectF(291, 81, 112, 23), QStringLiteral("大陸字形"), false, 15);
  p.setPen(QPen(kRule, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(60.5, 138.5, 377, 118));
  // Clears part of the box's top edge at 138.5 for the heading, so it must follow the box and
  // precede the text.
  p.fillRect(QRectF(180, 128, 138, 22), kPaper);
  Text(p, QRectF(180, 128, 138, 22), QStringLiteral("點選輸入筆順"), Ming(15, true), kInk);
  for (int i = 0; i < 5; ++i) StrokeTile(p, kStrokeTiles[i], i, false);
  DoubleFrame(p, QRectF(62, 266, 371, 32), kRule, 2);
  return img;
}

// Draws the lit tile from the origin at the size of its place in the dialog, so it covers the
// unlit tile exactly.
QImage StrokeHover(int stroke) {
  const QRectF r = kStrokeTiles[stroke];
  QImage img = NewImage(static_cast<int>(r.width()), static_cast<int>(r.height()), kPaper);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  StrokeTile(p, QRectF(0, 0, r.width(), r.height()), stroke, true);
  return img;
}

QFont KeyFont(char16_t c) {
  // Tone marks are modifier letters; a sans face draws them large enough to read on a key.
  const bool tone = c == u'ˇ' || c == u'ˋ' || c == u'ˊ' || c == u'˙';
  QFont f(tone ? QStringLiteral("Noto Sans CJK TC") : QStringLiteral("AR PL UMing TW"));
  f.setPixelSize(tone ? 17 : 14);
  f.setBold(true);
  return f;
}

// A resting key has a darker line along its lower edge to look raised. A pressed one loses it,
// turns cinnabar and moves its label by half a pixel.
void KeyCap(QPainter& p, const QRectF& r, const QString& label, const QFont& f, bool pressed) {
  p.setPen(QPen(pressed ? kCinnabar.darker(120) : kRule, 1));
  p.setBrush(pressed ? kCinnabar : QColor(252, 248, 236));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
  if (!pressed) {
    p.setPen(QPen(kPaperDeep.darker(115), 1));
    p.drawLine(QPointF(r.left() + 2, r.bottom() - 1), QPointF(r.right() - 2, r.bottom() - 1));
  }
  Text(p, pressed ? r.translated(0.5, 0.5) : r, label, f, pressed ? kPaper : kInk);
}

// Covers the keys without a symbol of their own: 41, 42 and, as the remaining case, 43 for
// Backspace. Other indexes would also get the arrow, so callers pass only these three.
QString SpecialKeyLabel(int index) {
  return index == 41 ? QStringLiteral("Enter") : index == 42 ? QStringLiteral("Esc") : QStringLiteral("←");
}

// The key table is in twips, 15 to a pixel, so a width of 330 gives 22 pixels. Fractions are kept,
// which is why the key positions aren't always whole pixels.
QRectF KeyRect(int index) {
  const resources::ZhuyinKeyPlace& k = resources::kZhuyinKeys[static_cast<size_t>(index)];
  return QRectF(k.left / 15.0, k.top / 15.0, k.width / 15.0, k.height / 15.0);
}

QImage ZhuyinKeyboard() {
  QImage img = NewImage(312, 117, kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGold, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(0.5, 0.5, 311, 116));
  // Keys 0 to 40 carry one symbol each and take their label from the table; 41 to 43 are the named
  // keys. Other functions here depend on this split too.
  for (int i = 0; i < 44; ++i) {
    const resources::ZhuyinKeyPlace& k = resources::kZhuyinKeys[static_cast<size_t>(i)];
    if (i <= 40)
      KeyCap(p, KeyRect(i), QString(QChar(k.symbol)), KeyFont(k.symbol), false);
    else
      KeyCap(p, KeyRect(i), SpecialKeyLabel(i), Latin(11), false);
  }
  // Three blank keys and the space bar, which type nothing.
  for (const QRectF& r : {QRectF(3730 / 15.0, 27, 22, 20), QRectF(3900 / 15.0, 48, 22, 20),
                          QRectF(4070 / 15.0, 69.3, 22, 20), QRectF(60, 92, 140, 17)})
    KeyCap(p, r, QString(), Latin(11), false);
  return img;
}

QImage ZhuyinPressedCells() {
  QImage img = NewImage(220, 100, kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Key i has column i % 10 and row i / 10, so key 23 is at (66, 40). Key 40 is alone in the fifth
  // row, and the nine cells after it stay navy.
  for (int i = 0; i <= 40; ++i) {
    const char16_t c = resources::kZhuyinKeys[static_cast<size_t>(i)].symbol;
    KeyCap(p, QRectF((i % 10) * 22, (i / 10) * 20, 22, 20), QString(QChar(c)), KeyFont(c), true);
  }
  return img;
}

QImage ZhuyinPressedSpecial(int index) {
  const QRectF r = KeyRect(index);
  // The key's size can be fractional, so it is rounded to whole pixels, and the cap is then drawn
  // to fill the rounded image instead of the original rectangle.
  QImage img = NewImage(static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())), kNavy);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  KeyCap(p, QRectF(0, 0, img.width(), img.height()), SpecialKeyLabel(index), Latin(11), true);
  return img;
}

// Draws buttons, pictures, cursors and icons in turn and writes the resource list last. The exit
// code is 0 on success, 1 when a picture or file fails and 2 for wrong arguments, so a build step
// can stop on it.
int main(int argc, char** argv) {
  // The application object must exist before any text is drawn, because Qt's font system depends
  // on it. It also removes Qt's own options from argc and argv, so the argument counts are tested
  // afterwards.
  QGuiApplication app(argc, argv);
  if (argc == 4 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--sheet"))
    return WriteSheet(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_artwork OUTPUT_DIR | --sheet OUTPUT_DIR SHEET.png\n");
    return 2;
  }
  Writer w(QString::fromLocal8Bit(argv[1]));

  for (const ButtonLook& look : ButtonLooks()) {
    const resources::ButtonEntry* entry = nullptr;
    for (const auto& b : resources::kButtons)
      if (b.normal == look.normal) entry = &b;
    if (entry == nullptr) return 1;
    const int ids[] = {entry->normal, entry->hover, entry->pressed};
    const State states[] = {State::kNormal, State::kHover, State::kPressed};
    for (int i = 0; i < 3; ++i) {
      // A zero marks a state the button doesn't have; without this test the fixed button would
      // also write a picture number 0.
      if (ids[i] == 0) continue;
      QImage img;
      switch (look.kind) {
        case ButtonLook::kTool: img = ToolButton(entry->width, entry->height, look.label, states[i], look.px); break;
        case ButtonLook::kTab: img = TabButton(entry->width, entry->height, look.label, states[i]); break;
        case ButtonLook::kArrowUp: img = ArrowButton(entry->width, entry->height, true, states[i]); break;
        case ButtonLook::kArrowDown: img = ArrowButton(entry->width, entry->height, false, states[i]); break;
        case ButtonLook::kRights: img = RightsButton(entry->width, entry->height); break;
      }
      w.Check(ids[i], img, entry->width, entry->height);
      w.Put(ArtKind::kBitmap, ids[i], img);
    }
  }

  // Maps each bitmap number to the function that draws it. Functions with parameters are wrapped
  // in lambdas, and nothing is drawn until the catalogue loop below calls an entry, so fonts are
  // not created while the map is being built.
  const std::map<int, std::function<QImage()>> pictures = {
      {1, ToolboxPicture},
      {134, InputDialog},
      {138, StartScreen},
      {139, ExitQuestion},
      {140, ResultsPanel},
      {150, InfoPanel},
      {201, [] { return Placeholder(QStringLiteral("本字典無此字"), Ming(28, true)); }},
      {205, [] {
         QFont f(QStringLiteral("Noto Sans CJK JP"));
         f.setPixelSize(26);
         return Placeholder(QStringLiteral("該当する文字なし"), f);
       }},
      {206, [] {
         QFont f(QStringLiteral("AR PL UMing CN"));
         f.setPixelSize(28);
         f.setBold(true);
         return Placeholder(QStringLiteral("本字典无此字"), f);
       }},
      {13407, TickedRelation},
      {13508, [] { return DialogButton(QStringLiteral("確定"), false); }},
      {13509, [] { return DialogButton(QStringLiteral("確定"), true); }},
      {13511, [] { return DialogButton(QStringLiteral("取消"), false); }},
      {13512, [] { return DialogButton(QStringLiteral("取消"), true); }},
      {13902, [] { return ExitFace(QStringLiteral("是")); }},
      {13904, [] { return ExitFace(QStringLiteral("否")); }},
      {14001, GlyphBox},
      {14002, RowStrip},
      {15002, ClosingPicture},
      {15003, RightsNotice},
      {17006, [] { return MenuStrip(false); }},
      {135, ReadingDialog},
      {136, RadicalDialog},
      {137, OrderDialog},
      {160, ZhuyinKeyboard},
      {13502, [] { return OptionPicture(81, 22, QStringLiteral("國語注音"), 14); }},
      {13503, [] { return PromptPicture(97, 22, QStringLiteral("請輸入拼音：")); }},
      {13504, [] { return PromptPicture(97, 22, QStringLiteral("請輸入注音：")); }},
      {13506, [] { return OptionPicture(81, 22, QStringLiteral("漢語拼音"), 14); }},
      {13601, [] { return OptionPicture(201, 25, QStringLiteral("請選擇部首及剩餘筆畫數"), 15); }},
      {13602, [] { return OptionPicture(153, 41, QStringLiteral("請輸入總筆畫數"), 15, kNoRadicalNote); }},
      {13603, [] { return OptionPicture(81, 25, QStringLiteral("大陸字形"), 14); }},
      {13604, [] { return OptionPicture(81, 25, QStringLiteral("傳統字形"), 14); }},
      {13605, [] { return OptionPicture(81, 25, QStringLiteral("傳統字形"), 14); }},
      {13606, [] { return OptionPicture(81, 25, QStringLiteral("大陸字形"), 14); }},
      {13607, RadicalChart},
      {13608, [] { return RadicalStrip(kBoxBack); }},
      {13609, [] { return RadicalStrip(kInfoBoxBack); }},
      {13701, [] { return OptionPicture(112, 23, QStringLiteral("大陸字形"), 15); }},
      {13702, [] { return OptionPicture(112, 23, QStringLiteral("傳統字形"), 15); }},
      {13703, [] { return StrokeHover(0); }},
      {13704, [] { return StrokeHover(1); }},
      {13705, [] { return StrokeHover(2); }},
      {13706, [] { return StrokeHover(3); }},
      {13707, [] { return StrokeHover(4); }},
      {16001, ZhuyinPressedCells},
      {16003, [] { return ZhuyinPressedSpecial(43); }},
      {16004, [] { return ZhuyinPressedSpecial(42); }},
      {16005, [] { return ZhuyinPressedSpecial(41); }},
  };
  // The catalogue decides what is made. An entry without a drawing stops the run with a message,
  // whereas a drawing whose number isn't in the catalogue is simply not called.
  for (const resources::ArtEntry& e : resources::kPictures) {
    auto it = pictures.find(e.id);
    if (it == pictures.end()) {
      std::fprintf(stderr, "generate_artwork: no drawing for bitmap %d\n", e.id);
      return 1;
    }
    QImage img = it->second();
    w.Check(e.id, img, e.width, e.height);
    w.Put(ArtKind::kBitmap, e.id, img);
  }
  {
    // The highlighted strip is a separate constant in the catalogue and not part of kPictures, so
    // the loop above doesn't reach it. Its number and size are repeated here and must agree with
    // that constant.
    QImage img = MenuStrip(true);
    w.Check(17007, img, 83, 789);
    w.Put(ArtKind::kBitmap, 17007, img);
  }

  // The points given for 101 and 102 are their hot spots in the catalogue, which puts the
  // fingertip on the active pixel. For 211 the finger is centred at 2.5, so its left edge touches
  // x 0.
  const std::map<int, std::function<QImage()>> cursors = {
      {101, [] { return HandCursor(9, 2, false); }},
      {102, [] { return HandCursor(9, 2, true); }},
      {103, BusyCursor},
      {202, ClosedHand},
      {203, MagnifierCursor},
      {209, OpenHand},
      {210, CursorCanvas},
      {211, [] { return HandCursor(2.5, 0, false); }},
  };
  for (const resources::ArtEntry& e : resources::kCursors) {
    auto it = cursors.find(e.id);
    if (it == cursors.end()) return 1;
    w.Put(ArtKind::kCursor, e.id, it->second());
  }

  // Each icon is written three times with its size as a suffix, such as 102-48.png. LoadIcon
  // builds the same names from the same three sizes, so both lists have to change together.
  for (const resources::ArtEntry& e : resources::kIcons)
    for (int size : {16, 32, 48}) w.Put(ArtKind::kIcon, e.id, ProgramIcon(size), QStringLiteral("-%1").arg(size));

  // WriteQrc is the left operand, so the list is written even if an earlier picture failed; the
  // exit code still reports that failure.
  return w.WriteQrc() && w.ok() ? 0 : 1;
}
