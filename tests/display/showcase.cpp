// A small window hosting two display controls loaded by ProgID, as the main program hosts them:
// a book page in magnifier mode with the magnifier held open, and a headword glyph in stretch
// mode. For looking at the controls under a real X server (xvfb-run); not a test.
//
//   veldisp_showcase OUT.png [placeholder]   (ETOVASK_BIN_DIR: the folder of libVelDisp.so)
#include <dlfcn.h>

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/codec/image_encoder.h"
#include "platform/automation.h"
#include "platform/registry.h"
#include "platform/slots.h"

namespace {

const char kKey[] = "Showcase-Key-001";

// A page of the book: a double frame, a header band, and columns of characters read top to
// bottom, right to left, in four greys.
std::vector<uint8_t> BookPage(int w, int h) {
  QImage img(w, h, QImage::Format_Grayscale8);
  img.fill(235);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(40, 40, 40), 6));
  p.drawRect(30, 30, w - 60, h - 60);
  p.setPen(QPen(QColor(40, 40, 40), 2));
  p.drawRect(42, 42, w - 84, h - 84);
  p.fillRect(42, 42, w - 84, 70, QColor(170, 170, 170));
  QFont title("AR PL UMing TW", 40);
  p.setFont(title);
  p.setPen(QColor(0, 0, 0));
  p.drawText(QRect(42, 42, w - 84, 70), Qt::AlignCenter, QString::fromUtf8("部首 水"));
  const QString text = QString::fromUtf8(
      "永長也象水巠理之長永永也凡永之屬皆从永詩曰江之永矣不可方思說文解字注永長也引伸之凡長皆曰永"
      "水準也北方之行象眾水並流中有微陽之气也凡水之屬皆从水江水出蜀湟氐徼外崏山入海河水出敦煌塞外"
      "永長也象水巠理之長永永也凡永之屬皆从永詩曰江之永矣不可方思說文解字注永長也引伸之凡長皆曰永"
      "永長也象水巠理之長永永也凡永之屬皆从永詩曰江之永矣不可方思說文解字注永長也引伸之凡長皆曰永"
      "水準也北方之行象眾水並流中有微陽之气也凡水之屬皆从水江水出蜀湟氐徼外崏山入海河水出敦煌塞外");
  QFont body("AR PL UMing TW", 30);
  p.setFont(body);
  const int col_w = 56;
  int k = 0;
  for (int x = w - 60 - col_w; x > 60 && k < text.size(); x -= col_w) {
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawLine(x - 6, 130, x - 6, h - 60);
    p.setPen(QColor(0, 0, 0));
    for (int y = 140; y + 44 < h - 60 && k < text.size(); y += 46) {
      p.drawText(QRect(x, y, col_w - 12, 44), Qt::AlignCenter, text.mid(k++, 1));
    }
  }
  p.end();
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = img.constScanLine(y);
    for (int x = 0; x < w; ++x) grey[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((row[x] + 42) / 85);
  }
  return grey;
}

std::vector<uint8_t> Glyph(int size, const QString& ch) {
  QImage img(size, size, QImage::Format_Grayscale8);
  img.fill(255);
  QPainter p(&img);
  p.setFont(QFont("AR PL UKai TW", size * 3 / 5));
  p.setPen(Qt::black);
  p.drawText(img.rect(), Qt::AlignCenter, ch);
  p.end();
  std::vector<uint8_t> mono(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) mono[static_cast<size_t>(y) * size + x] = img.constScanLine(y)[x] >= 128;
  return mono;
}

platform::Variant Call(platform::ControlObject* c, platform::DISPID id, std::vector<platform::Variant> args = {}) {
  platform::Variant r;
  c->Invoke(id, platform::DISPATCH_METHOD, args, &r);
  return r;
}

// Hands a block to a control the way the search control does, then shows it.
bool HandOver(platform::ControlObject* c, platform::DISPID show, const std::vector<uint8_t>& bytes) {
  const int32_t slot = Call(c, 6).i4();
  void* block = std::malloc(bytes.size());  // lives until the process ends, like a held block
  std::memcpy(block, bytes.data(), bytes.size());
  platform::PutBlock(slot, block, bytes.size());
  return Call(c, show, {platform::Variant::I4(slot), platform::Variant::I4(static_cast<int32_t>(bytes.size()))}).boolean();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("veldisp.png");
  QTemporaryDir registry;
  qputenv("ETOVASK_REGISTRY_ROOT", registry.path().toUtf8());
  const char* bin = std::getenv("ETOVASK_BIN_DIR");
  const std::string lib = std::string(bin ? bin : ".") + "/libVelDisp.so";
  void* handle = dlopen(lib.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  reinterpret_cast<int32_t (*)()>(dlsym(handle, "DllRegisterServer"))();
  platform::RegKey key;
  key.Create("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict");
  key.SetString("ImageKey", kKey);

  auto page = platform::CreateControl("VELDISP.VelDispCtrl.1");
  auto glyph = platform::CreateControl("VELDISP.VelDispCtrl.1");
  if (!page || !glyph) return 1;

  QWidget window;
  window.setWindowTitle(QStringLiteral("VelDisp"));
  auto* row = new QHBoxLayout(&window);
  auto* page_widget = static_cast<QWidget*>(page->Widget());
  auto* glyph_widget = static_cast<QWidget*>(glyph->Widget());
  page_widget->setFixedSize(300, 400);
  glyph_widget->setFixedSize(150, 150);
  row->addWidget(page_widget);
  auto* side = new QVBoxLayout;
  side->addWidget(glyph_widget);
  side->addStretch();
  row->addLayout(side);

  const int w = 800, h = 1100;
  const auto page_block = imageencode::EncodeImageBuff(BookPage(w, h), w, h, kKey);
  const auto glyph_block = imageencode::EncodeHeadBuff(Glyph(120, QString::fromUtf8("永")), 120, 120, kKey);
  if (!page_block || !glyph_block) return 1;
  Call(page.get(), 3, {platform::Variant::I2(-1)});
  Call(page.get(), 8, {platform::Variant::I2(160), platform::Variant::I2(160), platform::Variant::I2(160)});
  const bool page_ok = HandOver(page.get(), 5, *page_block);
  Call(glyph.get(), 3, {platform::Variant::I2(0)});
  // "placeholder" as the second argument leaves the glyph box without an image.
  const bool glyph_ok = argc > 2 && std::strcmp(argv[2], "placeholder") == 0
                            ? false
                            : HandOver(glyph.get(), 7, *glyph_block);
  std::fprintf(stderr, "page %d glyph %d\n", page_ok, glyph_ok);

  window.show();
  QTimer::singleShot(300, [&] {
    // Hold the left button down over the page: the magnifier opens there.
    const QPoint at(150, 210);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(page_widget->mapToGlobal(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page_widget, &press);
  });
  QTimer::singleShot(800, [&] {
    window.grab().save(out);
    if (!qEnvironmentVariableIsSet("VELDISP_SHOWCASE_STAY")) app.quit();
  });
  const int rc = app.exec();
  window.hide();
  page.reset();
  glyph.reset();
  return rc;
}
