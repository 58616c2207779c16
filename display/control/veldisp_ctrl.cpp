#include "display/control/veldisp_ctrl.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <new>
#include <optional>
#include <unistd.h>

#include "display/codec/image_buff_decoder.h"
#include "display/control/dib.h"
#include "display/control/host_services.h"
#include "display/control/input_codes.h"
#include "display/control/print_file.h"
#include "display/control/stretch.h"
#include "platform/messages.h"
#include "platform/slots.h"

namespace veldisp {
namespace {

const char16_t kCaption[] = u"VelDisp Control";
const char kDocumentName[] = " e-Tovask Dictionary";

void Message(const char16_t* text) { platform::ShowMessageBox(text, kCaption, platform::MB_OK); }

PrintDialogFn& InstalledPrintDialog() {
  static PrintDialogFn dialog;
  return dialog;
}

// The system's print dialog: no selection range, no page numbers, no print-to-file box; copies
// and collation are left to the printer's own settings.
std::unique_ptr<QPrinter> SystemPrintDialog(QWidget* parent) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  QPrintDialog dialog(printer.get(), parent);
  dialog.setOptions(QAbstractPrintDialog::PrintDialogOptions());
  dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  return printer;
}

// Holds the wait cursor for the life of a decode.
class WaitCursor {
 public:
  WaitCursor() {
    if (qApp != nullptr) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (qApp != nullptr) QApplication::restoreOverrideCursor();
  }
};

// A glyph as a 1-bit bitmap, 1 = white, from the decoder's indexed image.
QImage ToMono(const QImage& indexed) {
  QImage mono(indexed.size(), QImage::Format_Mono);
  if (mono.isNull()) return mono;
  mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  for (int y = 0; y < indexed.height(); ++y) {
    for (int x = 0; x < indexed.width(); ++x) {
      mono.setPixel(x, y, qGray(indexed.pixel(x, y)) >= 128 ? 1 : 0);
    }
  }
  return mono;
}

// Draws the part of `image` starting at `source` that fits `dest`, leaving the rest of `dest`
// as it is: a source rectangle that reaches past the bitmap is clipped, never read beyond it.
void DrawClipped(QPainter* painter, const QRect& dest, const QImage& image, QPoint source) {
  const QRect wanted(source, dest.size());
  const QRect src = wanted.intersected(image.rect());
  if (src.isEmpty()) return;
  painter->drawImage(dest.topLeft() + (src.topLeft() - source), image, src);
}

}  // namespace

CVelDispCtrl::CVelDispCtrl(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CVelDispCtrl::~CVelDispCtrl() = default;

void CVelDispCtrl::SetPrintDialog(PrintDialogFn dialog) {
  InstalledPrintDialog() = std::move(dialog);
}

int CVelDispCtrl::PlaceholderId() {
  switch (AnsiCodePageNumber()) {
    case 950: return 201;
    case 932: return 205;
    default: return 206;
  }
}

// --- dispatch methods ---------------------------------------------------------------------

bool CVelDispCtrl::MySetSize(short nWidth, short nHeight) {
  if (nWidth < 0 || nHeight < 0) return false;
  resize(nWidth, nHeight);
  Invalidate();
  return true;
}

void CVelDispCtrl::MySetDispMode(short nDispMode) {
  mode_ = nDispMode;
  Invalidate();
}

bool CVelDispCtrl::MySetBKColor(short nRed, short nGreen, short nBlue) {
  for (short c : {nRed, nGreen, nBlue}) {
    if (c < 0 || c > 255) return false;
  }
  background_ = QColor(nRed, nGreen, nBlue);
  Invalidate();
  return true;
}

bool CVelDispCtrl::MySetMagnifierSize(long nWidth, long nHeight) {
  // A magnifier without area would draw outlines around nothing and divide nothing usefully.
  if (nWidth <= 0 || nHeight <= 0 || nWidth > 32767 || nHeight > 32767) return false;
  magnifier_w_ = static_cast<int>(nWidth);
  magnifier_h_ = static_cast<int>(nHeight);
  return true;
}

bool CVelDispCtrl::MyDispTovaskImage(long nResult, long nLength) {
  const platform::SlotBlock block = platform::BlockInSlot(nResult);
  if (block.data == nullptr) {
    image_flag_ = 0;
    Invalidate();
    return false;
  }
  WaitCursor wait;
  // Every read of the block stays within the bytes it really holds; a block that neither its
  // producer nor the caller bounds cannot be read safely.
  const std::optional<size_t> length = block.Readable(nLength);
  const std::string key = ImageKey();
  bool ok = length.has_value() && !key.empty();
  CImageBuffDecoder decoder(key);
  ok = ok && decoder.ParseTwoParts(block.data, *length) && decoder.DecipherTwoParts() &&
       decoder.BuildGreyBmp();
  if (!ok) {
    ShowPlaceholder();
    return false;
  }
  const bool shown = ShowGreyBmp(decoder.BmpImage(), decoder.BmpSize());
  if (shown) image_flag_ = nResult;
  return shown;
}

bool CVelDispCtrl::MyDispHeader(long nResult, long nLength) {
  const platform::SlotBlock block = platform::BlockInSlot(nResult);
  if (block.data == nullptr) return false;
  const std::optional<size_t> length = block.Readable(nLength);
  const std::string key = ImageKey();
  bool ok = length.has_value() && !key.empty();
  CImageBuffDecoder decoder(key);
  ok = ok && decoder.ParseOnePart(block.data, *length) && decoder.DecipherOnePart() &&
       decoder.BuildMonoBmp();
  if (!ok) {
    ShowPlaceholder();
    return false;
  }
  const bool shown = ShowMonoBmp(decoder.BmpImage(), decoder.BmpSize());
  if (shown) image_flag_ = nResult;
  return shown;
}

void CVelDispCtrl::ShowPlaceholder() {
  // The decoded image is gone but everything that belongs to the last good page (print copy,
  // preview, pan origin) stays, so printing still prints that page.
  image_flag_ = 0;
  m_bitmap_ = QImage();
  page_pending_ = false;
  stretched_ = QImage();
  Invalidate();
}

bool CVelDispCtrl::ShowGreyBmp(const uint8_t* bmp, size_t size) {
  // A page turn makes the preview alone; the full-size bitmap is decoded from the print copy when
  // something first needs it (PageBitmap), into the last page's buffer when the size is the
  // same. The print copy's room comes first and the file is checked whole before any row is
  // decoded, so a malformed file or a failed allocation leaves the last page as it was.
  try {
    print_copy_.reserve(size);  // keeps the last page's bytes if it throws
  } catch (const std::bad_alloc&) {
    Message(u"Not enough memory,Please close any other applications and try again!");
    ShowPlaceholder();
    return false;
  }
  // The preview is reduced from each row just after the row is decoded, while it is still in
  // the cache. From `start` on nothing can fail any more.
  RowStretcher preview;
  QSize page;
  const auto start = [&](QImage::Format format, QSize page_size) {
    page = page_size;
    const QSize reduced = PreviewSizeFor(page);
    // An empty preview (a control without area, or a sliver of a page) contains no point.
    if (reduced.isEmpty() || !preview.Start(format, page.width(), page.height(), reduced.width(),
                                            reduced.height(), StretchMode::kAndMerged, &preview_))
      preview_ = QImage();
  };
  if (!ReadPageRows(bmp, size, start, [&](const uint8_t* row) { preview.Feed(row); })) {
    ShowPlaceholder();
    return false;
  }
  print_copy_.assign(bmp, bmp + size);
  page_pending_ = true;
  image_w_ = page.width();
  image_h_ = page.height();
  pan_origin_ = QPoint(std::max(0, image_w_ - width()), 0);
  stretched_ = QImage();
  magnifier_rect_ = QRect();
  const QSize reduced = PreviewSizeFor(page);
  if (!preview.Started() && !reduced.isEmpty()) {
    // Rows of colour indices (a page whose colours are not greys) are reduced from the page.
    if (!StretchInto(PageBitmap(), reduced.width(), reduced.height(), StretchMode::kAndMerged,
                     &preview_))
      preview_ = QImage();
  }
  if (image_flag_ == 0) image_flag_ = 1;
  Invalidate();
  return true;
}

const QImage& CVelDispCtrl::PageBitmap() {
  if (page_pending_) {
    page_pending_ = false;
    // The print copy was checked when the page was shown: only memory can fail here.
    if (!ReadPageInto(print_copy_.data(), print_copy_.size(), &m_bitmap_)) m_bitmap_ = QImage();
  }
  return m_bitmap_;
}

QSize CVelDispCtrl::PreviewSizeFor(QSize page) const {
  // Reduced to fit the control, keeping the page's proportions; never enlarged.
  const int w = page.width();
  const int h = page.height();
  const int cx = width();
  const int cy = height();
  if (w <= cx && h <= cy) return page;
  const double s = std::min(static_cast<double>(cx) / w, static_cast<double>(cy) / h);
  return QSize(static_cast<int>(w * s), static_cast<int>(h * s));
}

bool CVelDispCtrl::ShowMonoBmp(const uint8_t* bmp, size_t size) {
  const QImage indexed = ImageFromBmp(bmp, size, /*rows_top_first=*/true);
  QImage mono = indexed.isNull() ? QImage() : ToMono(indexed);
  if (mono.isNull()) {
    ShowPlaceholder();
    return false;
  }
  m_bitmap_ = std::move(mono);
  page_pending_ = false;
  image_w_ = m_bitmap_.width();
  image_h_ = m_bitmap_.height();
  stretched_ = QImage();
  if (image_flag_ == 0) image_flag_ = 1;
  Invalidate();
  return true;
}

bool CVelDispCtrl::MyCopy() {
  const QImage& bitmap = PageBitmap();
  if (bitmap.isNull()) return false;
  // A page is kept as grey levels or indices but goes to the clipboard as it is shown, in RGB32.
  const QImage::Format format = bitmap.format();
  const QImage copy = format == QImage::Format_Grayscale8 || format == QImage::Format_Indexed8
                          ? bitmap.convertToFormat(QImage::Format_RGB32)
                          : bitmap.copy();
  if (copy.isNull()) return false;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setImage(copy);
  return true;
}

bool CVelDispCtrl::MyPrintImage() {
  // Without a page there is nothing to scale to the paper.
  if (print_copy_.empty()) return false;
  const std::string path = PrintFilePath();
  if (!WritePrintFile(path, print_copy_.data(), print_copy_.size())) {
    Message(u"This is  not enough free disk space on system disk");
    return false;
  }
  CDib dib;
  {
    const int fd = OpenPrintFile(path);
    if (fd < 0) {
      Message(u"some error occured while print");
      return false;
    }
    const size_t taken = dib.Read(fd);
    ::close(fd);
    if (taken == 0 || dib.Width() <= 0 || dib.Height() <= 0) {
      Message(u"some error occured while print");
      return false;
    }
  }
  const PrintDialogFn& injected = InstalledPrintDialog();
  std::unique_ptr<QPrinter> printer = injected ? injected(this) : SystemPrintDialog(this);
  if (!printer) return false;
  printer->setDocName(QString::fromLatin1(kDocumentName));
  if (!printer->isValid()) {
    Message(u"Printer DC attach error!");
    return false;
  }
  const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
  PrintLayout layout;
  if (!ComputePrintLayout(dib.Width(), dib.Height(), page.width(), page.height(), &layout)) {
    Message(u"Print initialize error");
    return false;
  }
  last_print_layout_ = layout;
  QPainter painter;
  if (!painter.begin(printer.get())) {
    Message(u"Print initialize error");
    return false;
  }
  dib.Paint(&painter, QRect(layout.x, layout.y, layout.width, layout.height),
            QRect(0, 0, dib.Width(), dib.Height()));
  painter.end();
  ::unlink(path.c_str());
  return true;
}

// --- drawing ------------------------------------------------------------------------------

void CVelDispCtrl::Invalidate() {
  stale_ = true;
  update();
}

void CVelDispCtrl::EnsureSurface() {
  const QSize size = this->size().expandedTo(QSize(0, 0));
  if (surface_.size() != size) {
    surface_ = size.isEmpty() ? QImage() : QImage(size, QImage::Format_RGB32);
    stale_ = true;
  }
  if (stale_) {
    Compose();
    stale_ = false;
  }
}

QImage CVelDispCtrl::Frame() {
  EnsureSurface();
  return surface_;
}

QPoint CVelDispCtrl::PreviewOrigin() const {
  return QPoint((width() - preview_.width()) / 2, (height() - preview_.height()) / 2);
}

QPoint CVelDispCtrl::PanDestination() const {
  const int cx = width();
  const int cy = height();
  if (mode_ == kModePanCentred) {
    return QPoint(cx > image_w_ ? (cx - image_w_) / 2 : 0, cy > image_h_ ? (cy - image_h_) / 2 : 0);
  }
  return QPoint(std::max(0, cx - image_w_), 0);
}

void CVelDispCtrl::Compose() {
  if (surface_.isNull()) return;
  surface_.fill(background_);
  const int cx = width();
  const int cy = height();
  QPainter painter(&surface_);
  if (image_flag_ == 0) {
    m_bitmap_ = PlaceholderPicture(PlaceholderId());
    page_pending_ = false;
    if (!m_bitmap_.isNull()) {
      painter.drawImage(0, 0, Stretch(m_bitmap_, cx, cy, StretchMode::kAndMerged));
    }
    return;
  }
  // The magnifier's preview is drawn without the full-size bitmap, so that a page turn in that
  // mode never needs it.
  if (mode_ != kModeMagnifier && PageBitmap().isNull()) return;
  switch (mode_) {
    case kModeMagnifier:
      if (!preview_.isNull()) painter.drawImage(PreviewOrigin(), preview_);
      break;
    case kModePanRight:
    case kModePanCentred:
      DrawClipped(&painter, QRect(PanDestination(), QSize(cx, cy)), PageBitmap(), pan_origin_);
      break;
    case kModeStretch:
      if (stretched_.size() != QSize(cx, cy)) {
        stretched_ = Stretch(PageBitmap(), cx, cy, StretchMode::kAndMerged);
      }
      if (!stretched_.isNull()) painter.drawImage(0, 0, stretched_);
      break;
    default:
      break;  // an unknown mode shows the background only
  }
}

void CVelDispCtrl::paintEvent(QPaintEvent*) {
  EnsureSurface();
  if (surface_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, surface_);
}

void CVelDispCtrl::PanDraw() {
  EnsureSurface();
  if (surface_.isNull()) return;
  QPainter painter(&surface_);
  DrawClipped(&painter, QRect(PanDestination(), size()), PageBitmap(), pan_origin_);
  update();
}

void CVelDispCtrl::SetCursorId(int id) {
  cursor_id_ = id;
  setCursor(CursorById(id));
}

// --- magnifier ----------------------------------------------------------------------------

bool CVelDispCtrl::InPreview(QPoint p) const {
  if (preview_.isNull()) return false;
  const QPoint o = PreviewOrigin();
  return o.x() <= p.x() && p.x() <= o.x() + preview_.width() && o.y() <= p.y() &&
         p.y() <= o.y() + preview_.height();
}

bool CVelDispCtrl::MagnifierFor(QPoint p, QRect* rect, QPoint* source) const {
  if (!InPreview(p)) return false;
  const QPoint o = PreviewOrigin();
  const int pw = preview_.width();
  const int ph = preview_.height();
  const int x = p.x();
  const int y = p.y();
  const int64_t sx = static_cast<int64_t>(x - o.x()) * image_w_ / pw;
  const int64_t sy = static_cast<int64_t>(y - o.y()) * image_h_ / ph;
  // One axis of the rectangle: clipped on the near side, the far side, or both.
  auto axis = [](int c, int half, int full, int origin, int extent, int* start, int* length) {
    const bool near = c - half < origin;
    const bool far = origin + extent - c <= half;
    if (near && far) {
      *start = origin;
      *length = extent;
    } else if (near) {
      *start = origin;
      *length = c + half - origin;
    } else if (far) {
      *start = c - half;
      *length = half + (origin + extent - c);
    } else {
      *start = c - half;
      *length = full;
    }
  };
  int left, w, top, h;
  axis(x, magnifier_w_ / 2, magnifier_w_, o.x(), pw, &left, &w);
  axis(y, magnifier_h_ / 2, magnifier_h_, o.y(), ph, &top, &h);
  if (w <= 0 || h <= 0) return false;
  *rect = QRect(left, top, w, h);
  *source = QPoint(static_cast<int>(sx - (x - left)), static_cast<int>(sy - (y - top)));
  return true;
}

QRect CVelDispCtrl::MagnifierBox(QPoint p, QPoint n) const {
  const QPoint o = PreviewOrigin();
  const int hw = magnifier_w_ / 2;
  const int hh = magnifier_h_ / 2;
  const int x0 = std::max(std::min(p.x(), n.x()) - hw, o.x());
  const int x1 = std::min(std::max(p.x(), n.x()) + hw, o.x() + preview_.width());
  const int y0 = std::max(std::min(p.y(), n.y()) - hh, o.y());
  const int y1 = std::min(std::max(p.y(), n.y()) + hh, o.y() + preview_.height());
  if (x1 < x0 || y1 < y0) return QRect();
  return QRect(QPoint(x0, y0), QPoint(x1, y1));  // both ends included
}

void CVelDispCtrl::DrawOutlines(const QRect& r) {
  QPainter painter(&surface_);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor(255, 0, 0), 0));
  painter.setBrush(Qt::NoBrush);
  const int l = r.left();
  const int t = r.top();
  const int right = l + r.width() - 1;
  const int bottom = t + r.height() - 1;
  const QPoint outer[] = {{l, t}, {right, t}, {right, bottom}, {l, bottom}};
  painter.drawPolygon(outer, 4);
  const QPoint inner[] = {{l + 2, t + 2}, {right - 2, t + 2}, {right - 2, bottom - 2}, {l + 2, bottom - 2}};
  painter.drawPolygon(inner, 4);
}

void CVelDispCtrl::ShowMagnifier(QPoint p) {
  last_magnifier_ = p;
  QRect rect;
  QPoint source;
  if (!MagnifierFor(p, &rect, &source)) return;
  EnsureSurface();
  if (surface_.isNull()) return;
  {
    QPainter painter(&surface_);
    DrawClipped(&painter, rect, PageBitmap(), source);
  }
  DrawOutlines(rect);
  magnifier_rect_ = rect;
  magnifier_source_ = source;
  update(rect);
}

void CVelDispCtrl::MoveMagnifier(QPoint from, QPoint to) {
  last_magnifier_ = to;
  if (!InPreview(from) && !InPreview(to)) return;
  EnsureSurface();
  const QRect box = MagnifierBox(from, to);
  if (surface_.isNull() || box.isEmpty()) return;
  // The step is composed off-screen and reaches the surface in one copy.
  QImage off = surface_.copy(box);
  QRect rect;
  QPoint source;
  const bool draw_new = MagnifierFor(to, &rect, &source);
  {
    QPainter painter(&off);
    DrawClipped(&painter, QRect(QPoint(0, 0), box.size()), preview_, box.topLeft() - PreviewOrigin());
    if (draw_new) DrawClipped(&painter, rect.translated(-box.topLeft()), PageBitmap(), source);
  }
  {
    QPainter painter(&surface_);
    painter.drawImage(box.topLeft(), off);
  }
  if (draw_new) {
    DrawOutlines(rect);
    magnifier_rect_ = rect;
    magnifier_source_ = source;
  } else {
    magnifier_rect_ = QRect();
  }
  update(box);
}

void CVelDispCtrl::RestoreMagnifierArea(QPoint from, QPoint to) {
  if (!InPreview(last_magnifier_)) return;
  EnsureSurface();
  const QRect box = MagnifierBox(from, to);
  if (surface_.isNull() || box.isEmpty()) return;
  QPainter painter(&surface_);
  DrawClipped(&painter, box, preview_, box.topLeft() - PreviewOrigin());
  magnifier_rect_ = QRect();
  update(box);
}

// --- input --------------------------------------------------------------------------------

void CVelDispCtrl::Fire(StockEvent event) {
  if (events_) events_(event);
}

void CVelDispCtrl::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  Fire({kDispIdMouseDown, 0, ShiftBits(e->modifiers()), ButtonBits(e->button()), p.x(), p.y()});
  skip_click_ = false;
  if (image_flag_ == 0 || e->button() != Qt::LeftButton) return;
  if (mode_ == kModeMagnifier) {
    SetCursorId(210);
    button_down_ = p;
    ShowMagnifier(p);
  } else if (mode_ == kModePanRight || mode_ == kModePanCentred) {
    SetCursorId(202);
    drag_anchor_ = p;
  }
}

void CVelDispCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a double click is reported as a press; its release then reports the
  // double click in place of a click.
  const QPoint p = e->position().toPoint();
  Fire({kDispIdMouseDown, 0, ShiftBits(e->modifiers()), ButtonBits(e->button()), p.x(), p.y()});
  skip_click_ = true;
}

void CVelDispCtrl::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  Fire({kDispIdMouseUp, 0, ShiftBits(e->modifiers()), ButtonBits(e->button()), p.x(), p.y()});
  if (skip_click_) {
    skip_click_ = false;
    Fire({kDispIdDblClick, 0, 0, 0, 0, 0});
  } else if (rect().contains(p)) {
    // A release away from the control ends a drag, not a click: the host must not act on a row
    // the user dragged away from.
    Fire({kDispIdClick, 0, 0, 0, 0, 0});
  }
  if (image_flag_ == 0) return;
  if (e->button() == Qt::LeftButton && mode_ == kModeMagnifier) RestoreMagnifierArea(button_down_, p);
}

void CVelDispCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  Fire({kDispIdMouseMove, 0, ShiftBits(e->modifiers()), ButtonBits(e->buttons()), p.x(), p.y()});
  if (image_flag_ == 0) return;
  const bool pan_mode = mode_ == kModePanRight || mode_ == kModePanCentred;
  // A drag is the left button alone: another button, Shift or Ctrl turns it into a plain move.
  const bool left_only = e->buttons() == Qt::LeftButton &&
                         !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
  if (left_only && mode_ == kModeMagnifier) {
    SetCursorId(210);
    MoveMagnifier(last_magnifier_, p);
    button_down_ = last_magnifier_;
  } else if (left_only && pan_mode) {
    SetCursorId(202);
    QPoint o = pan_origin_ + (drag_anchor_ - p);
    o.setX(std::clamp(o.x(), 0, std::max(0, image_w_ - width())));
    o.setY(std::clamp(o.y(), 0, std::max(0, image_h_ - height())));
    pan_origin_ = o;
    PanDraw();
    drag_anchor_ = p;
  } else if (!left_only && pan_mode) {
    SetCursorId(209);
  } else if (!left_only && mode_ == kModeMagnifier) {
    SetCursorId(203);
  }
}

void CVelDispCtrl::keyPressEvent(QKeyEvent* e) {
  StockEvent down{kDispIdKeyDown, VirtualKeyCode(e->key(), e->modifiers()), ShiftBits(e->modifiers()), 0, 0, 0};
  Fire(down);
  const QString text = e->text();
  if (text.size() == 1 && text.at(0).unicode() != 0 && text.at(0).unicode() < 0x8000) {
    Fire({kDispIdKeyPress, static_cast<short>(text.at(0).unicode()), 0, 0, 0, 0});
  }
}

void CVelDispCtrl::keyReleaseEvent(QKeyEvent* e) {
  if (e->isAutoRepeat()) return;
  Fire({kDispIdKeyUp, VirtualKeyCode(e->key(), e->modifiers()), ShiftBits(e->modifiers()), 0, 0, 0});
}

}  // namespace veldisp
