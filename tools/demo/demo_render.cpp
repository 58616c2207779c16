#include "tools/demo/demo_render.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>

namespace demo {
namespace {

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QString FromCode(char32_t code) { return QString::fromUcs4(&code, 1); }

QFont MakeFont(const QStringList& families, int pixels) {
  QFont f;
  f.setFamilies(families);
  f.setPixelSize(pixels);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// Fonts for the rarer characters (extensions A to G), after the book's own faces.
const QStringList& RareFamilies() {
  static const QStringList f{"HanaMinA", "HanaMinB", "BabelStone Han"};
  return f;
}

const QStringList& MingFamilies() {
  static const QStringList f = QStringList{"AR PL UMing TW", "Noto Serif CJK TC"} + RareFamilies();
  return f;
}

// The first of `families` that has the character, or an empty name. Each thread keeps its own
// fonts, since the builder draws on several threads.
QString FamilyWith(char32_t code, const QStringList& families) {
  thread_local std::map<QString, QRawFont> fonts;
  for (const QString& family : families) {
    auto it = fonts.find(family);
    if (it == fonts.end()) {
      QFont font(family);
      font.setPixelSize(32);
      QRawFont raw = QRawFont::fromFont(font);
      if (!raw.isValid() || raw.familyName() != family) raw = QRawFont();
      it = fonts.emplace(family, raw).first;
    }
    if (it->second.isValid() && it->second.supportsCharacter(uint(code))) return family;
  }
  return QString();
}

// A character no installed font has is set as the geta mark, as typesetters did.
QString Printable(char32_t code) {
  return FamilyWith(code, MingFamilies()).isEmpty() ? QString(QChar(0x3013)) : FromCode(code);
}
const QStringList& LatinFamilies() {
  static const QStringList f{"DejaVu Serif", "Noto Serif", "serif"};
  return f;
}

// Quantises an antialiased grey image to the four greys of an image buffer.
Bitmap ToGrey4(const QImage& image) {
  Bitmap b;
  b.width = image.width();
  b.height = image.height();
  b.pixels.resize(size_t(b.width) * size_t(b.height));
  for (int y = 0; y < b.height; ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < b.width; ++x) {
      b.pixels[size_t(y) * size_t(b.width) + size_t(x)] = uint8_t((row[x] + 42) / 85);
    }
  }
  return b;
}

// Lays text down in vertical columns from the right edge leftwards. CJK characters stand
// upright one below the other; Latin text is turned a quarter clockwise, as vertical books set
// it, and breaks between words at the column's foot.
class VerticalFlow {
 public:
  VerticalFlow(QPainter* painter, int right, int top, int bottom, int left_limit, int column)
      : p_(painter), top_(top), bottom_(bottom), left_limit_(left_limit), column_(column),
        x_(right - column), y_(top) {}

  bool full() const { return x_ < left_limit_; }
  int left_edge() const { return x_; }

  void NewColumn() {
    if (y_ == top_) return;
    x_ -= column_;
    y_ = top_;
  }
  void Skip(int pixels) {
    y_ += pixels;
    if (y_ > bottom_) NewColumn();
  }

  // One upright character cell per code point.
  void Cjk(const QString& text, const QFont& font, int cell) {
    p_->setFont(font);
    for (char32_t cp : text.toUcs4()) {
      if (y_ + cell > bottom_) NewColumn();
      if (full()) return;
      QRect box(x_, y_, column_, cell);
      p_->drawText(box, Qt::AlignCenter, cp < 0x2E80 ? FromCode(cp) : Printable(cp));
      y_ += cell;
    }
  }

  // A headword: a large character in a frame that fills the column's width.
  void Headword(const QString& ch, const QFont& font) {
    int cell = column_;
    if (y_ + cell > bottom_) NewColumn();
    if (full()) return;
    QRect box(x_ + 2, y_ + 2, column_ - 4, cell - 4);
    p_->drawRect(box);
    p_->setFont(font);
    p_->drawText(box, Qt::AlignCenter, ch);
    y_ += cell + 4;
  }

  void Latin(const QString& text, const QFont& font) {
    QFontMetrics fm(font);
    p_->setFont(font);
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    for (const QString& word : words) {
      int w = fm.horizontalAdvance(word + ' ');
      if (y_ + w > bottom_ && y_ != top_) NewColumn();
      if (full()) return;
      p_->save();
      p_->translate(x_ + (column_ - fm.height()) / 2 + fm.descent(), y_);
      p_->rotate(90);
      p_->drawText(0, 0, word);
      p_->restore();
      y_ += w;
    }
  }

 private:
  QPainter* p_;
  int top_, bottom_, left_limit_, column_;
  int x_, y_;
};

QString Readings(const DemoCharacter& c) {
  QString s;
  for (size_t i = 0; i < c.pinyin.size(); ++i) {
    if (!s.isEmpty()) s += ' ';
    s += QString::fromStdString(c.pinyin[i]);
  }
  return s;
}

QString Zhuyin(const DemoCharacter& c) {
  QString s;
  for (size_t i = 0; i < c.pinyin.size(); ++i) {
    if (!s.isEmpty()) s += QChar(0x3000);
    s += ToQString(c.fields[16 + 2 * i]);
  }
  return s;
}

// Stroke digits as the book prints them: 一 〡 ╯ ㄟ 乙.
QString StrokeGlyphs(const std::u16string& digits) {
  static const char16_t kGlyphs[] = u"一〡╯ㄟ乙";
  QString s;
  for (char16_t d : digits) {
    if (d >= u'1' && d <= u'5') s += QChar(kGlyphs[d - u'1']);
  }
  return s;
}

// The characters of one entry, laid down by `flow`. `big` selects the sizes of the entry image.
void DrawEntry(VerticalFlow* flow, const DemoCharacter& c, bool big) {
  const int small = big ? 22 : 18;
  QFont head = MakeFont(MingFamilies(), big ? 48 : 30);
  QFont cjk = MakeFont(MingFamilies(), small);
  QFont latin = MakeFont(LatinFamilies(), big ? 16 : 13);
  flow->Headword(Printable(c.code), head);
  flow->Cjk(ToQString(c.fields[2]) + ToQString(c.fields[3]), cjk, small + 2);
  flow->Skip(small / 2);
  flow->Cjk(Zhuyin(c), cjk, small + 2);
  flow->Skip(small / 2);
  flow->Latin(Readings(c), latin);
  if (big) {
    flow->Skip(small / 2);
    flow->Cjk(QString::fromUtf16(u"筆順") + StrokeGlyphs(c.fields[14]), cjk, small + 2);
  }
  if (!c.definition.empty()) {
    flow->Skip(small / 2);
    flow->Latin(QString::fromStdString(c.definition), latin);
  }
}

QImage WhitePage(int width, int height) {
  QImage image(width, height, QImage::Format_Grayscale8);
  image.fill(255);
  return image;
}

}  // namespace

bool RenderGlyph(char32_t code, bool mainland, Bitmap* out) {
  const QStringList families =
      mainland ? QStringList{"AR PL KaitiM GB", "Noto Serif CJK SC"} + RareFamilies()
               : QStringList{"AR PL UKai TW", "Noto Serif CJK TC"} + RareFamilies();
  const QString family = FamilyWith(code, families);
  if (!family.isEmpty()) {
    QFont font(family);
    font.setPixelSize(kGlyphSize - 4);
    QImage image = WhitePage(kGlyphSize, kGlyphSize);
    {
      QPainter p(&image);
      p.setFont(font);
      p.setPen(Qt::black);
      p.drawText(QRect(0, 0, kGlyphSize, kGlyphSize), Qt::AlignCenter, FromCode(code));
    }
    out->width = kGlyphSize;
    out->height = kGlyphSize;
    out->pixels.assign(size_t(kGlyphSize) * kGlyphSize, 255);
    for (int y = 0; y < kGlyphSize; ++y) {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < kGlyphSize; ++x) {
        out->pixels[size_t(y) * kGlyphSize + size_t(x)] = row[x] < 128 ? 0 : 255;
      }
    }
    return true;
  }
  return false;
}

Bitmap RenderEntry(const DemoCharacter& c) {
  // Lay out once on a wide scratch page, then keep only the columns that were used.
  const int height = 400, column = 56, scratch = 56 * 24;
  QImage image = WhitePage(scratch, height);
  int left;
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);
    VerticalFlow flow(&p, scratch - 12, 16, height - 16, 0, column);
    DrawEntry(&flow, c, true);
    left = std::max(0, flow.left_edge() - 12);
  }
  return ToGrey4(image.copy(left, 0, scratch - left, height));
}

Bitmap RenderBodyPage(int page, const std::vector<const DemoCharacter*>& chars) {
  QImage image = WhitePage(kPageWidth, kPageHeight);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);
    const int margin = 90, top = 150, bottom = kPageHeight - 110;
    // Running head: the radical sections on the page and the page number, as the book has them.
    QString head;
    for (const DemoCharacter* c : chars) {
      QString section = ToQString(c->fields[2]);
      if (!head.contains(section)) head += (head.isEmpty() ? "" : "　") + section;
    }
    p.setFont(MakeFont(MingFamilies(), 26));
    p.drawText(QRect(margin, 60, kPageWidth - 2 * margin, 50), Qt::AlignRight | Qt::AlignVCenter,
               head);
    p.drawText(QRect(margin, 60, kPageWidth - 2 * margin, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(page));
    p.drawLine(margin, 120, kPageWidth - margin, 120);
    p.drawLine(margin, bottom + 20, kPageWidth - margin, bottom + 20);
    VerticalFlow flow(&p, kPageWidth - margin, top, bottom, margin, 36);
    for (const DemoCharacter* c : chars) {
      DrawEntry(&flow, *c, false);
      flow.Skip(24);
    }
  }
  return ToGrey4(image);
}

Bitmap RenderPlainPage(int page, const std::u16string& title,
                       const std::vector<std::u16string>& lines) {
  QImage image = WhitePage(kPageWidth, kPageHeight);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);
    const int margin = 90;
    p.setFont(MakeFont(MingFamilies(), 26));
    p.drawText(QRect(margin, 60, kPageWidth - 2 * margin, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(page));
    p.drawLine(margin, 120, kPageWidth - margin, 120);
    VerticalFlow flow(&p, kPageWidth - margin, 170, kPageHeight - 110, margin, 44);
    flow.Cjk(ToQString(title), MakeFont(MingFamilies(), 40), 48);
    flow.NewColumn();
    flow.NewColumn();
    QFont text = MakeFont(MingFamilies(), 24);
    for (const std::u16string& line : lines) {
      flow.Cjk(ToQString(line), text, 28);
      flow.NewColumn();
    }
  }
  return ToGrey4(image);
}

}  // namespace demo
