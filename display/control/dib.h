// CDib: a device-independent bitmap read from a BMP file, which the display control paints onto
// a printer. Also the one place that turns BMP bytes into a QImage: every field of the header is
// checked against the bytes present before a pixel is touched.
#ifndef ETOVASK_DISPLAY_CONTROL_DIB_H_
#define ETOVASK_DISPLAY_CONTROL_DIB_H_

#include <QImage>
#include <QRect>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace veldisp {

// Builds an image from a whole BMP file image (file header, information header, colour table,
// pixels). `rows_top_first` reads the rows top row first although the height is positive, as the
// glyph images are laid out. A null image for anything malformed or truncated.
QImage ImageFromBmp(const uint8_t* bmp, size_t size, bool rows_top_first = false);

// A page for the screen: like ImageFromBmp, but a colour table of greys only gives
// Format_Grayscale8 (each pixel its grey level, a quarter of RGB32's bytes), and the pixels go
// into `*image`, reusing its buffer when it already has the size and format. False for anything
// malformed, with `*image` untouched; false and a null `*image` when memory runs out.
bool ReadPageInto(const uint8_t* bmp, size_t size, QImage* image);

// The rows ReadPageInto would write, without keeping the page: each row is decoded into the
// same row of memory, which `each_row` is given, top row first. `start` is first given the
// format and size the image would have. False for anything malformed, before either is called.
using PageStart = std::function<void(QImage::Format format, QSize size)>;
using RowSink = std::function<void(const uint8_t* row)>;
bool ReadPageRows(const uint8_t* bmp, size_t size, const PageStart& start, const RowSink& each_row);

class CDib {
 public:
  CDib() = default;
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;
  ~CDib() { Release(); }

  // Reads a whole BMP file from the open descriptor `fd` (from its current position). Returns the
  // number of bytes taken, or 0 on failure (the object is then empty).
  size_t Read(int fd);
  // The same over bytes in memory.
  size_t ReadBytes(const uint8_t* data, size_t size);

  int Width() const;
  int Height() const;
  // The colours-used field when not 0; otherwise 2, 16 or 256 for 1, 4 or 8 bits per pixel; 0 for
  // any other depth or when empty.
  int ColourCount() const;
  int ColourTableSize() const { return ColourCount() * 4; }
  // Makes the palette from the colour table; true with nothing to do when there is no table.
  bool BuildPalette();
  const QVector<QRgb>& Palette() const { return palette_; }

  // Paints the `source` rectangle of the image (top-left origin) into `dest` on `painter`.
  // Equal sizes copy pixels; other sizes stretch without blending merged pixels. Returns the
  // number of rows painted, 0 when empty.
  int Paint(QPainter* painter, const QRect& dest, const QRect& source) const;

  // The whole image, or a null image when empty.
  QImage ToImage() const;
  bool Empty() const { return header_.empty(); }
  void Release();

 private:
  std::vector<uint8_t> header_;  // information header + colour table
  std::vector<uint8_t> pixels_;
  QVector<QRgb> palette_;
};

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CONTROL_DIB_H_
