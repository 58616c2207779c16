#include "display/control/dib.h"

#include <QPainter>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "display/codec/tiff_reader.h"

namespace veldisp {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// Pictures larger than the biggest plane the codec accepts are refused rather than allocated: a
// hostile header must not make the control ask for gigabytes.
constexpr int64_t kMaxPixels = static_cast<int64_t>(CTiffReader::kMaxPixels);

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int ColourCountOf(const uint8_t* info) {
  const uint32_t used = Le32(info + 32);
  if (used != 0) return used > 256 ? -1 : static_cast<int>(used);
  switch (Le16(info + 14)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
  }
  return 0;
}

// Checks an information header + colour table block against a pixel array of `pixel_size` bytes.
// Fills the geometry on success.
struct Geometry {
  int width = 0;
  int height = 0;  // absolute
  bool bottom_up = true;
  int bits = 0;
  size_t stride = 0;
  int colours = 0;
};

bool CheckHeader(const uint8_t* header, size_t header_size, size_t pixel_size, Geometry* g) {
  if (header_size < kInfoHeaderSize || Le32(header) < kInfoHeaderSize) return false;
  const int32_t w = static_cast<int32_t>(Le32(header + 4));
  const int32_t h = static_cast<int32_t>(Le32(header + 8));
  const int bits = Le16(header + 14);
  const uint32_t compression = Le32(header + 16);
  if (w <= 0 || h == 0 || h == INT32_MIN || compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const int64_t abs_h = h < 0 ? -static_cast<int64_t>(h) : h;
  if (static_cast<int64_t>(w) * abs_h > kMaxPixels) return false;
  const int colours = ColourCountOf(header);
  if (colours < 0) return false;
  if (bits <= 8 && colours == 0) return false;
  if (kInfoHeaderSize + static_cast<size_t>(colours) * 4 > header_size) return false;
  const size_t stride = ((static_cast<size_t>(w) * static_cast<size_t>(bits) + 31) / 32) * 4;
  if (stride * static_cast<size_t>(abs_h) > pixel_size) return false;
  g->width = w;
  g->height = static_cast<int>(abs_h);
  g->bottom_up = h > 0;
  g->bits = bits;
  g->stride = stride;
  g->colours = colours;
  return true;
}

// What a file with a colour table becomes: an indexed image with the file's table, or, when
// asked for and the table holds only greys, a grey image whose every pixel is its grey level.
enum class Indices { kKeep, kGreyLevels };

// Decodes a checked file into `*image`, reusing its pixel buffer when it already has the size and
// format the file needs. Every check comes before the first pixel is written: a malformed file
// leaves `*image` as it was. Running out of memory leaves it null. Without an image the rows go
// one at a time into a row of their own: `start` is given the format and size, then `each_row`
// every row, top row first.
bool DecodeInto(const uint8_t* header, size_t header_size, const uint8_t* pixels,
                size_t pixel_size, bool rows_top_first, Indices indices, QImage* image,
                const PageStart& start = {}, const RowSink& each_row = {}) {
  Geometry g;
  if (!CheckHeader(header, header_size, pixel_size, &g)) return false;
  const bool bottom_up = g.bottom_up && !rows_top_first;
  QImage::Format format = QImage::Format_RGB32;
  QVector<QRgb> table;
  // What each index is written as: itself, or its grey level. Indices past the file's table are
  // black, as they are in the indexed image's table.
  uint8_t value[256] = {};
  if (g.bits <= 8) {
    table.fill(qRgb(0, 0, 0), 256);
    bool all_grey = indices == Indices::kGreyLevels;
    for (int i = 0; i < g.colours; ++i) {
      const uint8_t* e = header + kInfoHeaderSize + 4 * i;
      table[i] = qRgb(e[2], e[1], e[0]);
      all_grey = all_grey && e[0] == e[1] && e[1] == e[2];
    }
    format = all_grey ? QImage::Format_Grayscale8 : QImage::Format_Indexed8;
    for (int i = 0; i < 256; ++i) value[i] = static_cast<uint8_t>(all_grey ? qRed(table[i]) : i);
  }
  std::vector<uint8_t> row;
  uint8_t* bits;
  size_t bytes_per_line = 0;  // 0: every row goes into `row`
  if (image == nullptr) {
    try {
      row.resize(static_cast<size_t>(g.width) * (format == QImage::Format_RGB32 ? 4 : 1));
    } catch (const std::bad_alloc&) {
      return false;
    }
    bits = row.data();
    if (start) start(format, QSize(g.width, g.height));
  } else {
    if (image->size() != QSize(g.width, g.height) || image->format() != format) {
      *image = QImage();  // the old buffer goes before the new one is asked for
      *image = QImage(g.width, g.height, format);
      if (image->isNull()) return false;
    }
    if (format == QImage::Format_Indexed8) image->setColorTable(table);
    bits = image->bits();
    bytes_per_line = static_cast<size_t>(image->bytesPerLine());
  }
  // A 4-bit byte holds two pixels, the left one in the high nibble; one look-up gives both, laid
  // out as they go in memory.
  uint16_t pair[256];
  for (int b = 0; b < 256; ++b) {
    const uint8_t two[2] = {value[b >> 4], value[b & 0xF]};
    std::memcpy(&pair[b], two, 2);
  }
  const bool identity = format == QImage::Format_Indexed8;
  for (int y = 0; y < g.height; ++y) {
    const int source_row = bottom_up ? g.height - 1 - y : y;
    const uint8_t* in = pixels + static_cast<size_t>(source_row) * g.stride;
    uint8_t* out = bits + static_cast<size_t>(y) * bytes_per_line;
    switch (g.bits) {
      case 1:
        for (int x = 0; x < g.width; ++x) out[x] = value[(in[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4: {
        const int whole = g.width / 2;
        int i = 0;
        for (; i + 4 <= whole; i += 4) {  // eight pixels at a store
          const uint16_t eight[4] = {pair[in[i]], pair[in[i + 1]], pair[in[i + 2]], pair[in[i + 3]]};
          std::memcpy(out + 2 * i, eight, 8);
        }
        for (; i < whole; ++i) std::memcpy(out + 2 * i, &pair[in[i]], 2);
        if (g.width % 2) out[g.width - 1] = value[in[whole] >> 4];
        break;
      }
      case 8:
        if (identity) {
          std::memcpy(out, in, static_cast<size_t>(g.width));
        } else {
          for (int x = 0; x < g.width; ++x) out[x] = value[in[x]];
        }
        break;
      default: {
        auto* px = reinterpret_cast<QRgb*>(out);
        const int step = g.bits / 8;
        for (int x = 0; x < g.width; ++x) {
          const uint8_t* p = in + x * step;
          px[x] = qRgb(p[2], p[1], p[0]);
        }
      }
    }
    if (each_row) each_row(out);
  }
  return true;
}

// The header and pixels of a whole BMP file image, or false when the file header is not sound.
bool SplitFile(const uint8_t* bmp, size_t size, const uint8_t** header, size_t* header_size,
               const uint8_t** pixels, size_t* pixel_size) {
  if (bmp == nullptr || size < kFileHeaderSize + kInfoHeaderSize) return false;
  if (bmp[0] != 'B' || bmp[1] != 'M') return false;
  const size_t offset = Le32(bmp + 10);
  if (offset < kFileHeaderSize + kInfoHeaderSize || offset > size) return false;
  *header = bmp + kFileHeaderSize;
  *header_size = offset - kFileHeaderSize;
  *pixels = bmp + offset;
  *pixel_size = size - offset;
  return true;
}

}  // namespace

QImage ImageFromBmp(const uint8_t* bmp, size_t size, bool rows_top_first) {
  const uint8_t* header;
  const uint8_t* pixels;
  size_t header_size, pixel_size;
  QImage image;
  if (!SplitFile(bmp, size, &header, &header_size, &pixels, &pixel_size) ||
      !DecodeInto(header, header_size, pixels, pixel_size, rows_top_first, Indices::kKeep, &image))
    return QImage();
  return image;
}

bool ReadPageInto(const uint8_t* bmp, size_t size, QImage* image) {
  const uint8_t* header;
  const uint8_t* pixels;
  size_t header_size, pixel_size;
  return SplitFile(bmp, size, &header, &header_size, &pixels, &pixel_size) &&
         DecodeInto(header, header_size, pixels, pixel_size, false, Indices::kGreyLevels, image);
}

bool ReadPageRows(const uint8_t* bmp, size_t size, const PageStart& start,
                  const RowSink& each_row) {
  const uint8_t* header;
  const uint8_t* pixels;
  size_t header_size, pixel_size;
  return SplitFile(bmp, size, &header, &header_size, &pixels, &pixel_size) &&
         DecodeInto(header, header_size, pixels, pixel_size, false, Indices::kGreyLevels,
                    nullptr, start, each_row);
}

void CDib::Release() {
  header_.clear();
  header_.shrink_to_fit();
  pixels_.clear();
  pixels_.shrink_to_fit();
  palette_.clear();
}

size_t CDib::ReadBytes(const uint8_t* data, size_t size) {
  Release();
  if (data == nullptr || size < kFileHeaderSize || data[0] != 'B' || data[1] != 'M') return 0;
  const size_t offset = Le32(data + 10);
  if (offset < kFileHeaderSize || offset > size) return 0;
  std::vector<uint8_t> header(data + kFileHeaderSize, data + offset);
  std::vector<uint8_t> pixels(data + offset, data + size);
  Geometry g;
  if (!CheckHeader(header.data(), header.size(), pixels.size(), &g)) return 0;
  header_ = std::move(header);
  pixels_ = std::move(pixels);
  if (!BuildPalette()) {
    Release();
    return 0;
  }
  return size;
}

size_t CDib::Read(int fd) {
  Release();
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > (size_t{1} << 30)) return 0;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return ReadBytes(bytes.data(), bytes.size());
}

int CDib::Width() const {
  return header_.empty() ? 0 : static_cast<int32_t>(Le32(header_.data() + 4));
}

int CDib::Height() const {
  if (header_.empty()) return 0;
  const int32_t h = static_cast<int32_t>(Le32(header_.data() + 8));
  return h < 0 ? -h : h;
}

int CDib::ColourCount() const {
  return header_.empty() ? 0 : ColourCountOf(header_.data());
}

bool CDib::BuildPalette() {
  palette_.clear();
  const int count = ColourCount();
  if (count <= 0) return true;
  if (kInfoHeaderSize + static_cast<size_t>(count) * 4 > header_.size()) return false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = header_.data() + kInfoHeaderSize + 4 * i;
    palette_.push_back(qRgb(e[2], e[1], e[0]));
  }
  return true;
}

QImage CDib::ToImage() const {
  QImage image;
  if (header_.empty() || !DecodeInto(header_.data(), header_.size(), pixels_.data(),
                                     pixels_.size(), false, Indices::kKeep, &image))
    return QImage();
  return image;
}

int CDib::Paint(QPainter* painter, const QRect& dest, const QRect& source) const {
  if (header_.empty() || painter == nullptr) return 0;
  const QImage image = ToImage();
  if (image.isNull()) return 0;
  const QRect src = source.intersected(image.rect());
  if (src.isEmpty() || dest.isEmpty()) return 0;
  painter->save();
  // Merged pixels are dropped rather than blended: a print keeps the page's crisp greys.
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (dest.size() == src.size()) {
    painter->drawImage(dest.topLeft(), image, src);
  } else {
    painter->drawImage(dest, image, src);
  }
  painter->restore();
  return src.height();
}

}  // namespace veldisp
