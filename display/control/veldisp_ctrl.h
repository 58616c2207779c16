// CVelDispCtrl: the display control. Shows one image (a four-grey book page or entry image, or a
// black-and-white headword glyph) in one of four display modes, with a preview-and-magnifier mode
// and two 1:1 pan modes; prints the last grey image and copies the shown bitmap.
//
// Drawing model. The control keeps its own surface, an image of exactly what the window shows.
// Invalidating marks the surface stale; the next paint (or Frame()) composes it afresh from the
// background, the image and the mode. Pan and magnifier drags draw straight onto the surface
// without erasing, and the widget shows the surface as it stands, so a drag costs one copy per
// step and never flickers.
//
// Events. Every mouse and key message first fires the matching stock event to the host (through
// SetEventHandler), then the control does its own work.
#ifndef ETOVASK_DISPLAY_CONTROL_VELDISP_CTRL_H_
#define ETOVASK_DISPLAY_CONTROL_VELDISP_CTRL_H_

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "display/control/print_file.h"
#include "platform/slots.h"

class QPrinter;

namespace veldisp {

enum : int {
  kDispIdClick = -600,
  kDispIdDblClick = -601,
  kDispIdKeyDown = -602,
  kDispIdKeyPress = -603,
  kDispIdKeyUp = -604,
  kDispIdMouseDown = -605,
  kDispIdMouseMove = -606,
  kDispIdMouseUp = -607,
};

// One stock event. KeyDown, KeyPress and KeyUp pass `key` by reference: the host may change it.
struct StockEvent {
  int dispid = 0;
  short key = 0;     // KeyDown/KeyUp: virtual-key code; KeyPress: the character
  short shift = 0;   // 1 Shift, 2 Ctrl, 4 Alt
  short button = 0;  // 1 left, 2 right, 4 middle
  int32_t x = 0;     // pixels
  int32_t y = 0;
};

enum DisplayMode : int {
  kModeMagnifier = -1,
  kModeStretch = 0,
  kModePanRight = 1,
  kModePanCentred = 2,
};

// Asks the user for a printer; null when the user cancels. Injected by tests.
using PrintDialogFn = std::function<std::unique_ptr<QPrinter>(QWidget* parent)>;

class CVelDispCtrl : public QWidget {
 public:
  explicit CVelDispCtrl(QWidget* parent = nullptr);
  ~CVelDispCtrl() override;

  // --- the dispatch interface -------------------------------------------------------------
  bool MySetSize(short nWidth, short nHeight);
  void MyReDraw() {}
  void MySetDispMode(short nDispMode);
  bool MyPrintImage();
  bool MyDispTovaskImage(long nResult, long nLength);
  long MyGetBuffAddress() const { return slot_.handle(); }
  bool MyDispHeader(long nResult, long nLength);
  bool MySetBKColor(short nRed, short nGreen, short nBlue);
  bool MySetMagnifierSize(long nWidth, long nHeight);
  bool MyCopy();

  // --- the host's side ----------------------------------------------------------------------
  void SetEventHandler(std::function<void(StockEvent&)> handler) { events_ = std::move(handler); }
  static void SetPrintDialog(PrintDialogFn dialog);  // empty restores the system's dialog

  // Shows a grey BMP file image (the decoder's output) or a glyph's BMP image. These are the
  // second halves of MyDispTovaskImage and MyDispHeader, after deciphering and decoding; on
  // failure the control shows its placeholder and keeps the print copy.
  bool ShowGreyBmp(const uint8_t* bmp, size_t size);
  bool ShowMonoBmp(const uint8_t* bmp, size_t size);

  // --- what tests look at ---------------------------------------------------------------------
  // The surface, composed if stale: exactly what the window shows.
  QImage Frame();
  int DisplayMode() const { return mode_; }
  long ImageFlag() const { return image_flag_; }
  QPoint PanOrigin() const { return pan_origin_; }
  QSize PreviewSize() const { return preview_.size(); }
  QPoint PreviewOrigin() const;
  QSize ImageSize() const { return QSize(image_w_, image_h_); }
  QColor BackgroundColour() const { return background_; }
  const std::vector<uint8_t>& PrintCopy() const { return print_copy_; }
  const QImage& Bitmap() { return PageBitmap(); }
  // The rectangle (control pixels) and source origin (image pixels) of the magnifier drawn last.
  QRect MagnifierRect() const { return magnifier_rect_; }
  QPoint MagnifierSource() const { return magnifier_source_; }
  int CursorId() const { return cursor_id_; }
  // Where the last print put the image on the page (device pixels).
  const PrintLayout& LastPrintLayout() const { return last_print_layout_; }
  // The placeholder picture number the ANSI code page selects.
  static int PlaceholderId();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void Fire(StockEvent event);
  void Invalidate();
  void EnsureSurface();
  void Compose();
  void ShowPlaceholder();
  QSize PreviewSizeFor(QSize page) const;
  // The full-size bitmap, decoded from the print copy first if the page shown has not been yet.
  const QImage& PageBitmap();
  QPoint PanDestination() const;
  void PanDraw();
  void SetCursorId(int id);

  // Magnifier geometry; all in control pixels unless noted.
  bool InPreview(QPoint p) const;
  QRect MagnifierBox(QPoint p, QPoint n) const;
  bool MagnifierFor(QPoint p, QRect* rect, QPoint* source) const;
  void ShowMagnifier(QPoint p);
  void MoveMagnifier(QPoint from, QPoint to);
  void RestoreMagnifierArea(QPoint from, QPoint to);
  void DrawOutlines(const QRect& rect);

  std::vector<uint8_t> print_copy_;
  // The full-size image: for a page Grayscale8 (Indexed8 should its colours not be greys, RGB32
  // for a file without a colour table), Format_Mono for a glyph. A page's buffer is reused by the
  // next page of the same size, so nothing may keep pointers into it across a page turn.
  // While `page_pending_` it still holds an earlier page: read it only through PageBitmap().
  QImage m_bitmap_;
  bool page_pending_ = false;  // the page in print_copy_ is shown but not decoded into m_bitmap_
  QImage preview_;     // the page reduced to fit the control, RGB32, reused like m_bitmap_
  QImage stretched_;   // m_bitmap_ stretched over the control, cached per size
  int image_w_ = 0;
  int image_h_ = 0;
  QColor background_{192, 192, 192};
  QPoint last_magnifier_;
  QPoint button_down_;
  int magnifier_w_ = 150;
  int magnifier_h_ = 300;
  QRect magnifier_rect_;
  QPoint magnifier_source_;
  int mode_ = kModePanRight;
  QPoint pan_origin_;
  QPoint drag_anchor_;
  platform::BufferSlot slot_;  // the cell the search control stores block addresses in
  long image_flag_ = 0;
  int cursor_id_ = 0;
  bool skip_click_ = false;
  PrintLayout last_print_layout_;

  QImage surface_;
  bool stale_ = true;
  std::function<void(StockEvent&)> events_;
};

}  // namespace veldisp

#endif  // ETOVASK_DISPLAY_CONTROL_VELDISP_CTRL_H_
