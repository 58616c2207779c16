// The display control on the offscreen platform: pages and glyphs handed over through the slot
// as real enciphered blocks, frames composed as images and compared pixel by pixel.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "display/codec/image_encoder.h"
#include "display/codec/tiff_reader.h"
#include "display/control/stretch.h"
#include "display/control/veldisp_ctrl.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/slots.h"
#include "tests/display/bmp_fixture.h"

using veldisp::CVelDispCtrl;
using veldisp::StockEvent;

namespace {

const char kKey[] = "TestKey-0123abcd";

// The grey index (0 black .. 3 white) of a page pixel: irregular enough that any shift of the
// shown columns changes the frame.
int PageIndex(int x, int y) { return ((x * 7 + y * 13) ^ (x >> 3) ^ (y >> 2)) & 3; }

std::vector<uint8_t> Page(int w, int h, const std::function<int(int, int)>& index = PageIndex) {
  std::vector<uint8_t> grey(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) grey[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(index(x, y));
  return grey;
}

// Encodes, enciphers and hands a block to the control the way the search control does: a
// malloc'd block of exactly its bytes whose address goes into the slot and whose size is recorded
// there. The block stays alive until the next one.
// What the code under test writes to stderr while the object lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    if (file_ != nullptr) ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class Feeder {
 public:
  ~Feeder() { std::free(block_); }
  // `record_size` false puts the block with its size unknown, as a producer that knows none would.
  long Put(CVelDispCtrl& ctrl, const std::vector<uint8_t>& bytes, bool record_size = true) {
    std::free(block_);
    block_ = std::malloc(bytes.size());
    std::memcpy(block_, bytes.data(), bytes.size());
    const auto handle = static_cast<platform::SlotHandle>(ctrl.MyGetBuffAddress());
    platform::PutBlock(handle, block_, record_size ? std::optional<size_t>(bytes.size()) : platform::kSizeUnknown);
    return static_cast<long>(bytes.size());
  }
  bool ShowPage(CVelDispCtrl& ctrl, int w, int h, const std::function<int(int, int)>& index = PageIndex) {
    const auto block = imageencode::EncodeImageBuff(Page(w, h, index), w, h, kKey);
    if (!block) return false;
    const long n = Put(ctrl, *block);
    return ctrl.MyDispTovaskImage(ctrl.MyGetBuffAddress(), n);
  }
  bool ShowGlyph(CVelDispCtrl& ctrl, int w, int h, const std::function<bool(int, int)>& white) {
    std::vector<uint8_t> mono(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mono[static_cast<size_t>(y) * w + x] = white(x, y) ? 1 : 0;
    const auto block = imageencode::EncodeHeadBuff(mono, w, h, kKey);
    if (!block) return false;
    const long n = Put(ctrl, *block);
    return ctrl.MyDispHeader(ctrl.MyGetBuffAddress(), n);
  }

 private:
  void* block_ = nullptr;
};

void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, mods);
  QApplication::sendEvent(w, &e);
}
void Press(QWidget* w, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
  Mouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, m);
}
void Drag(QWidget* w, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
  Mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, m);
}
void Release(QWidget* w, QPoint p) {
  Mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

void Key(QWidget* w, QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
  QKeyEvent e(type, key, mods, text);
  QApplication::sendEvent(w, &e);
}

// A bilevel little-endian TIFF plane of 120 bytes that declares `width` x `height` pixels in one
// Group 4 strip of 10 bytes, written field by field from the file layout.
std::vector<uint8_t> PlaneHeader(uint32_t width, uint32_t height) {
  std::vector<uint8_t> t;
  auto put16 = [&](uint32_t v) {
    t.push_back(static_cast<uint8_t>(v));
    t.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(tag);
    put16(type);
    put32(1);
    if (type == 3) {
      put16(value);
      put16(0);
    } else {
      put32(value);
    }
  };
  t.insert(t.end(), {'I', 'I', 42, 0});
  put32(8);   // the directory follows the header
  put16(8);   // entries
  entry(256, 4, width);
  entry(257, 4, height);
  entry(258, 3, 1);    // bits per sample
  entry(259, 3, 4);    // Group 4
  entry(262, 3, 0);    // white is zero
  entry(273, 4, 110);  // strip offset: right after the directory
  entry(278, 4, height);
  entry(279, 4, 10);
  put32(0);  // no next directory
  t.insert(t.end(), 10, 0x00);
  return t;
}

// The largest single allocation made while it lives. Counts through the sanitizer's allocator
// hooks, which see malloc and new alike; without a sanitizer it cannot count.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*))
    __attribute__((weak));

std::atomic<size_t> g_largest_allocation{0};
std::atomic<bool> g_counting{false};

class LargestAllocation {
 public:
  static bool Available() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks != nullptr &&
        __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
  }
  LargestAllocation() {
    g_largest_allocation = 0;
    g_counting = true;
  }
  ~LargestAllocation() { g_counting = false; }
  size_t Bytes() const { return g_largest_allocation; }

 private:
  static void OnMalloc(const volatile void*, size_t size) {
    if (!g_counting) return;
    size_t seen = g_largest_allocation.load();
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  static void OnFree(const volatile void*) {}
};

QRgb Grey(int index) { return qRgb(index * 85, index * 85, index * 85); }

// The frame's rectangle `r` equals the page's pixels starting at `source`.
bool ShowsPage(const QImage& frame, QRect r, QPoint source, const std::function<int(int, int)>& index = PageIndex) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (frame.pixel(x, y) != Grey(index(source.x() + x - r.left(), source.y() + y - r.top()))) {
        qWarning("pixel (%d, %d) differs", x, y);
        return false;
      }
  return true;
}


// The page as the user should see it at 1:1, built here from the grey indices alone.
QImage PageImage(int w, int h, const std::function<int(int, int)>& index) {
  QImage page(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) page.setPixel(x, y, Grey(index(x, y)));
  return page;
}

// `page` at w x h the slow, obvious way: along an axis that shrinks, destination index d takes
// the source indices s with d * source <= s * dest < (d + 1) * source, their greys ANDed; along
// an axis that grows it takes source index floor(d * source / dest).
QImage Reduced(const QImage& page, int w, int h) {
  auto range = [](int d, int dest, int source, int* first, int* end) {
    if (dest >= source) {
      *first = static_cast<int>(int64_t{d} * source / dest);
      *end = *first + 1;
      return;
    }
    *first = static_cast<int>((int64_t{d} * source + dest - 1) / dest);
    *end = static_cast<int>((int64_t{d + 1} * source + dest - 1) / dest);
  };
  QImage out(w, h, QImage::Format_RGB32);
  for (int dy = 0; dy < h; ++dy) {
    int y0, y1;
    range(dy, h, page.height(), &y0, &y1);
    for (int dx = 0; dx < w; ++dx) {
      int x0, x1;
      range(dx, w, page.width(), &x0, &x1);
      QRgb v = 0xFFFFFFFFu;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) v &= page.pixel(x, y);
      out.setPixel(dx, dy, v);
    }
  }
  return out;
}
}  // namespace

class VelDispTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(registry_.isValid());
    qputenv("ETOVASK_REGISTRY_ROOT", registry_.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    platform::RegKey key;
    QCOMPARE(key.Create("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict"), platform::RegStatus::kOk);
    QCOMPARE(key.SetString("ImageKey", kKey), platform::RegStatus::kOk);
  }

  // Run once per code page by ctest (ETOVASK_ACP): 950 and 932 have pictures of their own.
  void placeholderFollowsTheCodePage() {
    const QByteArray acp = qgetenv("ETOVASK_ACP").toUpper();
    const int expected = acp == "CP950" ? 201 : acp == "CP932" ? 205 : 206;
    QCOMPARE(CVelDispCtrl::PlaceholderId(), expected);
  }

  void widePageInRightAlignedPanMode() {
    CVelDispCtrl ctrl;
    ctrl.resize(500, 400);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 1200, 400));
    QCOMPARE(ctrl.DisplayMode(), 1);
    QCOMPARE(ctrl.PanOrigin(), QPoint(700, 0));
    QVERIFY(ShowsPage(ctrl.Frame(), QRect(0, 0, 500, 400), QPoint(700, 0)));

    Press(&ctrl, QPoint(200, 100));
    QCOMPARE(ctrl.CursorId(), 202);
    Drag(&ctrl, QPoint(300, 100));
    QCOMPARE(ctrl.PanOrigin(), QPoint(600, 0));
    QVERIFY(ShowsPage(ctrl.Frame(), QRect(0, 0, 500, 400), QPoint(600, 0)));
    Drag(&ctrl, QPoint(-1700, 100));
    QCOMPARE(ctrl.PanOrigin(), QPoint(700, 0));
    QVERIFY(ShowsPage(ctrl.Frame(), QRect(0, 0, 500, 400), QPoint(700, 0)));
    Release(&ctrl, QPoint(-1700, 100));

    // Shift (or a second button) turns the drag into a plain move: no pan, the open hand.
    Press(&ctrl, QPoint(200, 100));
    Drag(&ctrl, QPoint(400, 100), Qt::ShiftModifier);
    QCOMPARE(ctrl.PanOrigin(), QPoint(700, 0));
    QCOMPARE(ctrl.CursorId(), 209);
    Mouse(&ctrl, QEvent::MouseMove, QPoint(450, 100), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    QCOMPARE(ctrl.PanOrigin(), QPoint(700, 0));
  }

  void smallPageCentred() {
    CVelDispCtrl ctrl;
    ctrl.resize(500, 400);
    ctrl.MySetBKColor(0, 0, 255);
    ctrl.MySetDispMode(2);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 200, 100));
    const QImage frame = ctrl.Frame();
    QVERIFY(ShowsPage(frame, QRect(150, 150, 200, 100), QPoint(0, 0)));
    QCOMPARE(frame.pixel(149, 150), qRgb(0, 0, 255));
    QCOMPARE(frame.pixel(350, 249), qRgb(0, 0, 255));
    Press(&ctrl, QPoint(200, 200));
    Drag(&ctrl, QPoint(100, 120));
    QCOMPARE(ctrl.PanOrigin(), QPoint(0, 0));
    // Magnifier mode never enlarges: the preview is the page itself, centred.
    ctrl.MySetDispMode(-1);
    QCOMPARE(ctrl.PreviewSize(), QSize(200, 100));
    QVERIFY(ShowsPage(ctrl.Frame(), QRect(150, 150, 200, 100), QPoint(0, 0)));
  }

  void previewAndMagnifierGeometry() {
    CVelDispCtrl ctrl;
    ctrl.resize(500, 500);
    ctrl.MySetDispMode(-1);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 1000, 2000));
    QCOMPARE(ctrl.PreviewSize(), QSize(250, 500));
    QCOMPARE(ctrl.PreviewOrigin(), QPoint(125, 0));
    const QImage before = ctrl.Frame();
    QCOMPARE(before.pixel(124, 10), qRgb(192, 192, 192));
    QCOMPARE(before.pixel(375, 10), qRgb(192, 192, 192));
    // Each preview pixel ANDs the 4 x 4 page pixels it stands for.
    const QImage preview = veldisp::Stretch(ctrl.Bitmap(), 250, 500, veldisp::StretchMode::kAndMerged);
    QCOMPARE(before.copy(125, 0, 250, 500), preview);

    // At the preview's top-left corner the 150 x 300 magnifier is cut to 75 x 150 and shows the
    // page from its top-left pixel, 1:1, inside two red outlines.
    Press(&ctrl, QPoint(125, 0));
    QCOMPARE(ctrl.CursorId(), 210);
    QCOMPARE(ctrl.MagnifierRect(), QRect(125, 0, 75, 150));
    QCOMPARE(ctrl.MagnifierSource(), QPoint(0, 0));
    QImage frame = ctrl.Frame();
    const QRgb red = qRgb(255, 0, 0);
    for (QPoint p : {QPoint(125, 0), QPoint(199, 0), QPoint(199, 149), QPoint(125, 149), QPoint(160, 0),
                     QPoint(127, 2), QPoint(197, 147), QPoint(160, 147)}) {
      QCOMPARE(frame.pixel(p), red);
    }
    QVERIFY(ShowsPage(frame, QRect(128, 3, 69, 144), QPoint(3, 3)));
    QCOMPARE(frame.pixel(126, 1), Grey(PageIndex(1, 1)));
    QCOMPARE(frame.copy(200, 0, 175, 500), before.copy(200, 0, 175, 500));

    // In the middle the rectangle is whole and centred on the pointer.
    Drag(&ctrl, QPoint(250, 250));
    QCOMPARE(ctrl.MagnifierRect(), QRect(175, 100, 150, 300));
    QCOMPARE(ctrl.MagnifierSource(), QPoint(500 - 75, 1000 - 150));
    frame = ctrl.Frame();
    QVERIFY(ShowsPage(frame, QRect(178, 103, 144, 294), QPoint(428, 853)));
    // The old magnifier is gone: the corner shows the preview again.
    QCOMPARE(frame.copy(125, 0, 50, 100), before.copy(125, 0, 50, 100));

    // Leaving the preview and letting go outside leaves no trace.
    Drag(&ctrl, QPoint(20, 250));
    Release(&ctrl, QPoint(20, 250));
    QCOMPARE(ctrl.Frame(), before);
    QCOMPARE(ctrl.CursorId(), 210);
    Mouse(&ctrl, QEvent::MouseMove, QPoint(30, 30), Qt::NoButton, Qt::NoButton);
    QCOMPARE(ctrl.CursorId(), 203);
  }

  void magnifierPressedOutsideThePreview() {
    CVelDispCtrl ctrl;
    ctrl.resize(500, 500);
    ctrl.MySetDispMode(-1);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 1000, 2000));
    const QImage before = ctrl.Frame();
    Press(&ctrl, QPoint(10, 10));
    QCOMPARE(ctrl.Frame(), before);
    Drag(&ctrl, QPoint(300, 300));
    QVERIFY(ctrl.MagnifierRect().isValid());
    QVERIFY(ctrl.Frame() != before);
    Drag(&ctrl, QPoint(480, 300));
    Release(&ctrl, QPoint(480, 300));
    QCOMPARE(ctrl.Frame(), before);
  }

  void magnifierAtTheFarEdgeStaysInsideTheBitmap() {
    CVelDispCtrl ctrl;
    ctrl.resize(500, 500);
    ctrl.MySetDispMode(-1);
    ctrl.MySetMagnifierSize(40, 40);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 1000, 2000));
    // The preview's far corner maps to one past the page's last pixel.
    Press(&ctrl, QPoint(375, 500));
    QCOMPARE(ctrl.MagnifierRect(), QRect(355, 480, 20, 20));
    QCOMPARE(ctrl.MagnifierSource(), QPoint(980, 1980));
    QVERIFY(ShowsPage(ctrl.Frame(), QRect(358, 483, 14, 14), QPoint(983, 1983)));
  }

  void emptyPreviewHasNoPoint() {
    CVelDispCtrl ctrl;
    ctrl.resize(500, 500);
    ctrl.MySetDispMode(-1);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 2, 2000));  // 0.5 x 500: the preview has no width
    QCOMPARE(ctrl.PreviewSize().width() * ctrl.PreviewSize().height(), 0);
    const QImage before = ctrl.Frame();
    Press(&ctrl, QPoint(250, 250));
    Drag(&ctrl, QPoint(251, 260));
    Release(&ctrl, QPoint(251, 260));
    QVERIFY(!ctrl.MagnifierRect().isValid());
    QCOMPARE(ctrl.Frame(), before);
  }

  // What a page looks like in the preview and stretched over the control, and what a copy puts
  // on the clipboard, against the page built here from its greys. Another page of the same size
  // is shown first, so nothing of it may survive into the page under test.
  void previewStretchAndCopyArePixelExact_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("control");
    QTest::addColumn<QSize>("page");
    QTest::addColumn<bool>("halves");  // greys 1 and 2 side by side: ANDed they are black
    QTest::newRow("preview of a tall page") << -1 << QSize(500, 500) << QSize(1000, 2000) << false;
    QTest::newRow("preview, uneven ratio") << -1 << QSize(300, 400) << QSize(997, 1403) << false;
    QTest::newRow("preview, odd width, halves") << -1 << QSize(200, 300) << QSize(1001, 700) << true;
    QTest::newRow("preview of a small page") << -1 << QSize(300, 300) << QSize(121, 80) << false;
    QTest::newRow("stretched smaller") << 0 << QSize(250, 330) << QSize(997, 1403) << false;
    QTest::newRow("stretched smaller, halves") << 0 << QSize(100, 50) << QSize(201, 100) << true;
    QTest::newRow("stretched larger") << 0 << QSize(300, 200) << QSize(121, 80) << false;
    QTest::newRow("stretched, one axis each way") << 0 << QSize(90, 200) << QSize(301, 61) << false;
    QTest::newRow("panned, right-aligned") << 1 << QSize(300, 200) << QSize(997, 403) << false;
  }
  void previewStretchAndCopyArePixelExact() {
    QFETCH(int, mode);
    QFETCH(QSize, control);
    QFETCH(QSize, page);
    QFETCH(bool, halves);
    const auto index = halves ? std::function<int(int, int)>([](int x, int y) { return (x + y) % 2 ? 2 : 1; })
                              : std::function<int(int, int)>(PageIndex);
    CVelDispCtrl ctrl;
    ctrl.resize(control);
    ctrl.MySetDispMode(static_cast<short>(mode));
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, page.width(), page.height(), [](int x, int y) { return (x / 3 + y) % 4; }));
    ctrl.Frame();
    QVERIFY(ctrl.MyCopy());  // makes the first page's full-size bitmap in every mode
    QVERIFY(feed.ShowPage(ctrl, page.width(), page.height(), index));
    const QImage full = PageImage(page.width(), page.height(), index);

    QImage expected(control, QImage::Format_RGB32);
    expected.fill(qRgb(192, 192, 192));
    {
      QPainter painter(&expected);
      if (mode == 0) {
        painter.drawImage(0, 0, Reduced(full, control.width(), control.height()));
      } else if (mode == 1) {
        painter.drawImage(0, 0, full.copy(page.width() - control.width(), 0, control.width(), control.height()));
      } else {
        const double s = std::min(1.0, std::min(double(control.width()) / page.width(),
                                                double(control.height()) / page.height()));
        const QSize preview(int(page.width() * s), int(page.height() * s));
        QCOMPARE(ctrl.PreviewSize(), preview);
        painter.drawImage((control.width() - preview.width()) / 2,
                          (control.height() - preview.height()) / 2,
                          Reduced(full, preview.width(), preview.height()));
      }
    }
    QCOMPARE(ctrl.Frame(), expected);

    if (mode == -1) {
      // The magnifier inside its outlines shows the page under test at 1:1.
      Press(&ctrl, QPoint(control.width() / 2, control.height() / 2));
      const QRect inside = ctrl.MagnifierRect().adjusted(3, 3, -3, -3);
      QVERIFY(!inside.isEmpty());
      QVERIFY(ShowsPage(ctrl.Frame(), inside, ctrl.MagnifierSource() + QPoint(3, 3), index));
      Release(&ctrl, QPoint(control.width() / 2, control.height() / 2));
      QCOMPARE(ctrl.Frame(), expected);
    }
    QVERIFY(ctrl.MyCopy());
    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32), full);
  }

  // A BMP whose colour table is not all greys takes the indexed path; its preview and its pixels
  // must still be the colours the table gives.
  void pageWithColoursShowsItsColours() {
    const QRgb colours[4] = {qRgb(0, 0, 0), qRgb(85, 85, 200), qRgb(170, 170, 170), qRgb(255, 255, 255)};
    const int w = 301, h = 203;
    bmpfix::Bytes bmp = bmpfix::GreyBmp(w, h, PageIndex);
    bmp[54 + 4 * 1] = 200;  // blue of index 1
    QImage full(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) full.setPixel(x, y, colours[PageIndex(x, y)]);
    CVelDispCtrl ctrl;
    ctrl.resize(100, 100);
    ctrl.MySetDispMode(-1);
    QVERIFY(ctrl.ShowGreyBmp(bmp.data(), bmp.size()));
    QCOMPARE(ctrl.PreviewSize(), QSize(100, 67));
    QCOMPARE(ctrl.Frame().copy(0, 16, 100, 67), Reduced(full, 100, 67));
    QVERIFY(ctrl.MyCopy());
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), full);
  }

  void stretchAndsMergedGreys() {
    CVelDispCtrl ctrl;
    ctrl.resize(100, 50);
    ctrl.MySetDispMode(0);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 200, 100, [](int x, int) { return x % 2 ? 2 : 1; }));
    const QImage frame = ctrl.Frame();
    for (int x : {0, 37, 99}) QCOMPARE(frame.pixel(x, 20), qRgb(0, 0, 0));
  }

  void unknownModeAndBackground() {
    CVelDispCtrl ctrl;
    ctrl.resize(60, 40);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 50, 30));
    QVERIFY(ctrl.MySetBKColor(10, 20, 30));
    ctrl.MySetDispMode(7);
    QImage expected(60, 40, QImage::Format_RGB32);
    expected.fill(qRgb(10, 20, 30));
    QCOMPARE(ctrl.Frame(), expected);
    QVERIFY(!ctrl.MySetBKColor(256, 0, 0));
    QVERIFY(!ctrl.MySetBKColor(-1, 0, 0));
    QVERIFY(!ctrl.MySetBKColor(0, 0, 300));
    QCOMPARE(ctrl.BackgroundColour(), QColor(10, 20, 30));
    QVERIFY(!ctrl.MySetMagnifierSize(0, 300));
    QVERIFY(!ctrl.MySetMagnifierSize(150, -1));
    QVERIFY(ctrl.MySetMagnifierSize(80, 60));
  }

  void placeholderAndFailedBlocks() {
    platform::RecordingMessageSink messages;
    CVelDispCtrl ctrl;
    ctrl.resize(171, 400);
    QCOMPARE(ctrl.ImageFlag(), 0L);
    // Nothing was ever painted: there is no bitmap to copy. Once painted, the placeholder is it.
    QVERIFY(!ctrl.MyCopy());
    const QImage placeholder = ctrl.Frame();
    QVERIFY(ctrl.MyCopy());
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(171, 400));

    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 120, 80));
    const std::vector<uint8_t> print_copy = ctrl.PrintCopy();
    QCOMPARE(print_copy.size(), size_t{118 + 60 * 80});
    const long slot = ctrl.MyGetBuffAddress();

    // A glyph call with nResult 0 changes nothing.
    const QImage page_frame = ctrl.Frame();
    QVERIFY(!ctrl.MyDispHeader(0, 100));
    QCOMPARE(ctrl.Frame(), page_frame);

    // A block that does not decode: the placeholder, FALSE, and the print copy of the last page.
    const std::vector<uint8_t> junk(64, 0x5A);
    const long n = feed.Put(ctrl, junk);
    QVERIFY(!ctrl.MyDispTovaskImage(slot, n));
    QCOMPARE(ctrl.ImageFlag(), 0L);
    QCOMPARE(ctrl.Frame(), placeholder);
    QVERIFY(ctrl.PrintCopy() == print_copy);

    // A block cut short is refused the same way, and so is a block of unknown size for which the
    // caller gives no length either.
    QVERIFY(feed.ShowPage(ctrl, 120, 80));
    auto block = imageencode::EncodeImageBuff(Page(120, 80), 120, 80, kKey);
    QVERIFY(block.has_value());
    block->resize(block->size() - 9);
    QVERIFY(!ctrl.MyDispTovaskImage(slot, feed.Put(ctrl, *block)));
    QVERIFY(feed.ShowPage(ctrl, 120, 80));
    block = imageencode::EncodeImageBuff(Page(120, 80), 120, 80, kKey);
    feed.Put(ctrl, *block, /*record_size=*/false);
    QVERIFY(!ctrl.MyDispTovaskImage(slot, 0));
    QCOMPARE(ctrl.ImageFlag(), 0L);

    // nResult 0 and an empty slot show the placeholder; the print copy stays.
    QVERIFY(feed.ShowPage(ctrl, 120, 80));
    QVERIFY(!ctrl.MyDispTovaskImage(0, 100));
    QCOMPARE(ctrl.Frame(), placeholder);
    QVERIFY(ctrl.PrintCopy() == print_copy);
    platform::ClearSlot(static_cast<platform::SlotHandle>(slot));
    QVERIFY(!ctrl.MyDispTovaskImage(slot, 100));
    QVERIFY(!ctrl.MyDispHeader(slot, 100));
    QVERIFY(messages.requests().empty());
  }

  // The size recorded with the block bounds every read: a length the host overstates, or a part
  // length that claims more than the block holds, never leads the decoder past the block's end.
  // Without a length from the host, the recorded size is enough to show the image.
  void blockSizeBoundsEveryRead() {
    platform::RecordingMessageSink messages;
    CVelDispCtrl ctrl;
    ctrl.resize(100, 100);
    Feeder feed;
    const long slot = ctrl.MyGetBuffAddress();
    auto page = imageencode::EncodeImageBuff(Page(40, 30), 40, 30, kKey);
    QVERIFY(page.has_value());

    std::vector<uint8_t> liar = *page;
    liar[0] = 0xA0;  // part 1 claims 100,000 bytes
    liar[1] = 0x86;
    liar[2] = 0x01;
    liar[3] = 0x00;
    feed.Put(ctrl, liar);
    QVERIFY(!ctrl.MyDispTovaskImage(slot, 1 << 20));
    QCOMPARE(ctrl.ImageFlag(), 0L);
    QVERIFY(!ctrl.MyDispHeader(slot, 1 << 20));

    for (long length : {0L, -1L, 1L << 20}) {
      feed.Put(ctrl, *page);
      QVERIFY2(ctrl.MyDispTovaskImage(slot, length), qPrintable(QString::number(length)));
      QCOMPARE(ctrl.ImageSize(), QSize(40, 30));
    }
    std::vector<uint8_t> mono(24 * 16, 1);
    auto glyph = imageencode::EncodeHeadBuff(mono, 24, 16, kKey);
    QVERIFY(glyph.has_value());
    feed.Put(ctrl, *glyph);
    QVERIFY(ctrl.MyDispHeader(slot, -1));
    QCOMPARE(ctrl.ImageSize(), QSize(24, 16));
    QVERIFY(messages.requests().empty());
  }

  // The codec's pixel limit at the plane header, seen through the reader itself.
  void planeLimitIsCheckedFromTheHeader_data() {
    QTest::addColumn<uint32_t>("w");
    QTest::addColumn<uint32_t>("h");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("8192 x 8192, the limit") << 8192u << 8192u << true;
    QTest::newRow("32768 x 2048, the limit") << 32768u << 2048u << true;
    QTest::newRow("8193 x 8192") << 8193u << 8192u << false;
    QTest::newRow("32768 x 32768") << 32768u << 32768u << false;
    QTest::newRow("1 x 32769, too tall") << 1u << 32769u << false;
  }
  void planeLimitIsCheckedFromTheHeader() {
    QFETCH(uint32_t, w);
    QFETCH(uint32_t, h);
    QFETCH(bool, accepted);
    const std::vector<uint8_t> plane = PlaneHeader(w, h);
    QCOMPARE(plane.size(), size_t{120});
    CTiffReader reader;
    QCOMPARE(reader.ReadTiff(plane.data(), plane.size()), accepted);
  }

  // A 248-byte page block whose planes declare 32768 x 32768 pixels is refused before the
  // control or the codec allocates anything of the image's size.
  void oversizedPageIsRefusedBeforeAllocating() {
    if (!LargestAllocation::Available()) QSKIP("allocation counting needs the sanitizer build");
    platform::RecordingMessageSink messages;
    CVelDispCtrl ctrl;
    ctrl.resize(100, 100);
    Feeder feed;
    const std::vector<uint8_t> plane = PlaneHeader(32768, 32768);
    const std::vector<std::vector<uint8_t>> parts = {plane, plane};
    const auto block = imageencode::EncipherParts(parts, kKey);
    QVERIFY(block.has_value());
    QCOMPARE(block->size(), size_t{248});
    feed.Put(ctrl, *block);
    LargestAllocation largest;
    QVERIFY(!ctrl.MyDispTovaskImage(ctrl.MyGetBuffAddress(), 248));
    QCOMPARE(ctrl.ImageFlag(), 0L);
    QVERIFY2(largest.Bytes() < (size_t{1} << 20), qPrintable(QString::number(largest.Bytes())));
    QVERIFY(messages.requests().empty());
  }

  void missingOrMalformedKeyFailsCleanly() {
    CVelDispCtrl ctrl;
    ctrl.resize(100, 100);
    Feeder feed;
    platform::RegKey key;
    QCOMPARE(key.Open("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict", platform::RegKey::kWrite), platform::RegStatus::kOk);
    QVERIFY(feed.ShowPage(ctrl, 40, 40));
    // The placeholder alone would look like "no such image"; the cause is said once per cause.
    StderrCapture err;
    for (const char* bad : {"", "short", "TestKey-0123abcdX", "TestKey-0123abc\x7f"}) {
      QCOMPARE(key.SetString("ImageKey", bad), platform::RegStatus::kOk);
      QVERIFY(!feed.ShowPage(ctrl, 40, 40));
      QCOMPARE(ctrl.ImageFlag(), 0L);
    }
    QCOMPARE(key.DeleteValue("ImageKey"), platform::RegStatus::kOk);
    QVERIFY(!feed.ShowPage(ctrl, 40, 40));
    QVERIFY(!feed.ShowPage(ctrl, 40, 40));
    QCOMPARE(key.SetString("ImageKey", kKey), platform::RegStatus::kOk);
    QVERIFY(feed.ShowPage(ctrl, 40, 40));
    const std::string text = err.Text();
    QCOMPARE(Occurrences(text, "image key (value ImageKey of HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict) "
                               "is not 16 printable ASCII characters"),
             size_t{1});
    QCOMPARE(Occurrences(text, "no image key is registered"), size_t{1});
  }

  void glyphKeepsThePagesState() {
    CVelDispCtrl ctrl;
    ctrl.resize(100, 100);
    ctrl.MySetDispMode(0);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 300, 200));
    const std::vector<uint8_t> print_copy = ctrl.PrintCopy();
    const QPoint origin = ctrl.PanOrigin();
    const QSize preview = ctrl.PreviewSize();
    // A 33 x 40 glyph with a black left half.
    QVERIFY(feed.ShowGlyph(ctrl, 33, 40, [](int x, int) { return x >= 16; }));
    QCOMPARE(ctrl.Bitmap().format(), QImage::Format_Mono);
    QCOMPARE(ctrl.ImageSize(), QSize(33, 40));
    QVERIFY(ctrl.PrintCopy() == print_copy);
    QCOMPARE(ctrl.PanOrigin(), origin);
    QCOMPARE(ctrl.PreviewSize(), preview);
    const QImage frame = ctrl.Frame();
    QCOMPARE(frame.pixel(10, 50), qRgb(0, 0, 0));
    QCOMPARE(frame.pixel(90, 50), qRgb(255, 255, 255));
    QVERIFY(ctrl.MyCopy());
    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.size(), QSize(33, 40));
    QCOMPARE(qGray(copied.pixel(0, 0)), 0);
    QCOMPARE(qGray(copied.pixel(32, 39)), 255);
  }

  void eventsFireBeforeTheControlActs() {
    CVelDispCtrl ctrl;
    ctrl.resize(500, 400);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 1200, 400));
    struct Seen {
      StockEvent e;
      QPoint origin;
    };
    std::vector<Seen> seen;
    ctrl.SetEventHandler([&](StockEvent& e) {
      seen.push_back({e, ctrl.PanOrigin()});
      if (e.dispid == veldisp::kDispIdKeyDown) e.key = 0;  // the host may swallow the key
    });
    Press(&ctrl, QPoint(200, 100), Qt::ControlModifier);
    Drag(&ctrl, QPoint(250, 110));
    Release(&ctrl, QPoint(250, 110));
    Mouse(&ctrl, QEvent::MouseButtonPress, QPoint(5, 6), Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
    Key(&ctrl, QEvent::KeyPress, Qt::Key_PageDown, Qt::ShiftModifier);
    Key(&ctrl, QEvent::KeyRelease, Qt::Key_PageDown, Qt::ShiftModifier);
    Key(&ctrl, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    Key(&ctrl, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    Key(&ctrl, QEvent::KeyPress, Qt::Key_F5, Qt::AltModifier);

    QCOMPARE(int(seen.size()), 11);
    const struct {
      int dispid;
      short key, shift, button;
      int x, y;
    } expected[] = {
        {veldisp::kDispIdMouseDown, 0, 2, 1, 200, 100},
        {veldisp::kDispIdMouseMove, 0, 0, 1, 250, 110},
        {veldisp::kDispIdMouseUp, 0, 0, 1, 250, 110},
        {veldisp::kDispIdClick, 0, 0, 0, 0, 0},
        {veldisp::kDispIdMouseDown, 0, 1, 2, 5, 6},
        {veldisp::kDispIdKeyDown, 0x22, 1, 0, 0, 0},
        {veldisp::kDispIdKeyUp, 0x22, 1, 0, 0, 0},
        {veldisp::kDispIdKeyDown, 0x41, 0, 0, 0, 0},
        {veldisp::kDispIdKeyPress, 'a', 0, 0, 0, 0},
        {veldisp::kDispIdKeyUp, 0x41, 0, 0, 0, 0},
        {veldisp::kDispIdKeyDown, 0x74, 4, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
      const StockEvent& e = seen[i].e;
      QCOMPARE(e.dispid, expected[i].dispid);
      if (e.dispid != veldisp::kDispIdKeyDown) QCOMPARE(e.key, expected[i].key);
      QCOMPARE(e.shift, expected[i].shift);
      QCOMPARE(e.button, expected[i].button);
      QCOMPARE(e.x, expected[i].x);
      QCOMPARE(e.y, expected[i].y);
    }
    // The move was reported while the page still stood where the press left it.
    QCOMPARE(seen[1].origin, QPoint(700, 0));
    QCOMPARE(ctrl.PanOrigin(), QPoint(650, 0));
  }

  void doubleClickReportsDblClickInsteadOfClick() {
    CVelDispCtrl ctrl;
    ctrl.resize(50, 50);
    std::vector<int> ids;
    ctrl.SetEventHandler([&](StockEvent& e) { ids.push_back(e.dispid); });
    Press(&ctrl, QPoint(5, 5));
    Release(&ctrl, QPoint(5, 5));
    Mouse(&ctrl, QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    Release(&ctrl, QPoint(5, 5));
    const std::vector<int> expected = {veldisp::kDispIdMouseDown, veldisp::kDispIdMouseUp,
                                       veldisp::kDispIdClick,     veldisp::kDispIdMouseDown,
                                       veldisp::kDispIdMouseUp,   veldisp::kDispIdDblClick};
    QCOMPARE(ids, expected);
  }

  // Click needs the release over the control; a drag that ends elsewhere reports only its
  // MouseUp, so the host does not act on what the user dragged away from.
  void clickOnlyWhenReleasedOverTheControl_data() {
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<bool>("click");
    QTest::newRow("where it was pressed") << QPoint(20, 20) << true;
    QTest::newRow("last pixel inside") << QPoint(59, 39) << true;
    QTest::newRow("just right of it") << QPoint(60, 20) << false;
    QTest::newRow("below it") << QPoint(20, 140) << false;
    QTest::newRow("above and left of it") << QPoint(-5, -1) << false;
  }
  void clickOnlyWhenReleasedOverTheControl() {
    QFETCH(QPoint, release);
    QFETCH(bool, click);
    CVelDispCtrl ctrl;
    ctrl.resize(60, 40);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 200, 100));
    std::vector<int> ids;
    ctrl.SetEventHandler([&](StockEvent& e) { ids.push_back(e.dispid); });
    QTest::mousePress(&ctrl, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseMove(&ctrl, release);
    QTest::mouseRelease(&ctrl, Qt::LeftButton, Qt::NoModifier, release);
    std::vector<int> expected = {veldisp::kDispIdMouseDown, veldisp::kDispIdMouseMove,
                                 veldisp::kDispIdMouseUp};
    if (click) expected.push_back(veldisp::kDispIdClick);
    QCOMPARE(ids, expected);
  }

  void printsThePrintCopyToPdf() {
    platform::RecordingMessageSink messages;
    CVelDispCtrl ctrl;
    ctrl.resize(200, 200);
    Feeder feed;
    int dialogs = 0;
    CVelDispCtrl::SetPrintDialog([&](QWidget*) -> std::unique_ptr<QPrinter> {
      ++dialogs;
      return nullptr;
    });
    // Nothing to print yet: FALSE before any dialog.
    QVERIFY(!ctrl.MyPrintImage());
    QCOMPARE(dialogs, 0);

    QVERIFY(feed.ShowPage(ctrl, 300, 200));
    const QString tmq = runtime_.filePath("print.tmq");
    // Cancelled: FALSE, no message, and the print file stays.
    QVERIFY(!ctrl.MyPrintImage());
    QCOMPARE(dialogs, 1);
    QVERIFY(QFile::exists(tmq));
    QVERIFY(messages.requests().empty());

    // A print file an older run left readable to others is made the user's alone again.
    QVERIFY(::chmod(QFile::encodeName(tmq).constData(), 0644) == 0);
    const QString pdf = runtime_.filePath("page.pdf");
    QByteArray seen_file;
    mode_t seen_mode = 0;
    CVelDispCtrl::SetPrintDialog([&](QWidget*) {
      // While the dialog is up the print file holds the print copy byte for byte, readable and
      // writable by its owner only.
      QFile f(tmq);
      if (f.open(QIODevice::ReadOnly)) seen_file = f.readAll();
      struct stat st;
      if (::lstat(QFile::encodeName(tmq).constData(), &st) == 0) seen_mode = st.st_mode;
      auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(pdf);
      printer->setFullPage(true);
      return printer;
    });
    QVERIFY(ctrl.MyPrintImage());
    const std::vector<uint8_t>& copy = ctrl.PrintCopy();
    QCOMPARE(seen_file, QByteArray(reinterpret_cast<const char*>(copy.data()), int(copy.size())));
    QVERIFY(S_ISREG(seen_mode));
    QCOMPARE(seen_mode & 07777, mode_t{0600});
    QVERIFY(!QFile::exists(tmq));
    QFile out(pdf);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QVERIFY(out.readAll().startsWith("%PDF"));
    QVERIFY(messages.requests().empty());
    CVelDispCtrl::SetPrintDialog(nullptr);
  }

  // The three layouts of a page on a printer of 5000 x 7500 device pixels, printed to PDF.
  void printLayoutsOnTheDevice_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("tall page") << 2000 << 3000 << QRect(500, 750, 4000, 6000);
    QTest::newRow("tiny image, six times") << 100 << 100 << QRect(2200, 3450, 600, 600);
    QTest::newRow("wide page") << 3000 << 2000 << QRect(500, 2417, 4000, 2666);
  }
  void printLayoutsOnTheDevice() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QRect, placed);
    CVelDispCtrl ctrl;
    ctrl.resize(300, 300);
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, w, h, [](int x, int y) { return (x / 50 + y / 50) % 4; }));
    const QString pdf = runtime_.filePath("layout.pdf");
    CVelDispCtrl::SetPrintDialog([&](QWidget*) {
      auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
      printer->setResolution(1200);
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(pdf);
      printer->setFullPage(true);
      // 300 x 450 points at 1200 dpi: 5000 x 7500 device pixels.
      printer->setPageLayout(QPageLayout(QPageSize(QSizeF(300, 450), QPageSize::Point),
                                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
      return printer;
    });
    QVERIFY(ctrl.MyPrintImage());
    CVelDispCtrl::SetPrintDialog(nullptr);
    const veldisp::PrintLayout& l = ctrl.LastPrintLayout();
    QCOMPARE(QRect(l.x, l.y, l.width, l.height), placed);
    QVERIFY(QFileInfo(pdf).size() > 0);
  }

  void printFileThatCannotBeCreatedShowsTheMessage() {
    platform::RecordingMessageSink messages;
    CVelDispCtrl ctrl;
    Feeder feed;
    QVERIFY(feed.ShowPage(ctrl, 30, 20));
    QTemporaryDir other;
    const QString tmq = other.filePath("print.tmq");
    QVERIFY(QFile::link(other.filePath("elsewhere"), tmq));
    qputenv("XDG_RUNTIME_DIR", other.path().toUtf8());
    int dialogs = 0;
    CVelDispCtrl::SetPrintDialog([&](QWidget*) -> std::unique_ptr<QPrinter> {
      ++dialogs;
      return nullptr;
    });
    QVERIFY(!ctrl.MyPrintImage());
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    CVelDispCtrl::SetPrintDialog(nullptr);
    QCOMPARE(dialogs, 0);
    QVERIFY(!QFile::exists(other.filePath("elsewhere")));
    QCOMPARE(messages.requests().size(), size_t{1});
    QVERIFY(messages.requests()[0].text == u"This is  not enough free disk space on system disk");
  }

 private:
  QTemporaryDir registry_;
  QTemporaryDir runtime_;
};

QTEST_MAIN(VelDispTest)
#include "veldisp_test.moc"
