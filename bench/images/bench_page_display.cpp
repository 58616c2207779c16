// A book page from the block the search control hands over to pixels on the screen, the wait a
// reader has at every page turn: the display control deciphers and decodes the block, makes its
// bitmap and the preview that fits the control, and paints. The control is driven through its
// dispatch methods in the order the main program calls them (size, mode, slot, show), on the
// offscreen platform. The parts are measured in the same run, so that the whole can be read
// against them:
//   PageOnScreen/whole   MyDispTovaskImage on the block in the slot, then a paint
//   PageOnScreen/decode  the image-buffer decoder alone (decipher, both planes, grey BMP)
//   PageOnScreen/show    the control's share: grey BMP to bitmap and preview, then a paint
//   PageOnScreen/paint   a paint alone, of the preview already made
//   PageOnScreen/whole+magnifier  whole, then the left button pressed and released over the
//                        preview: the first magnifier of a page, which needs the full-size page
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "display/codec/image_buff_decoder.h"
#include "display/control/veldisp_ctrl.h"
#include "pages.h"
#include "platform/registry.h"
#include "platform/slots.h"

namespace {

using benchpages::kKey;
using benchpages::PageBuffer;
using veldisp::CVelDispCtrl;

constexpr short kControlWidth = 600, kControlHeight = 800;

// A control set up as the main program sets up its book page in magnifier mode, with the page
// block in its slot the way the search control leaves it there: malloc'd, put in the slot with
// its size.
class ShownControl {
 public:
  ShownControl() : block_(static_cast<std::uint8_t*>(std::malloc(PageBuffer().size()))) {
    std::memcpy(block_.get(), PageBuffer().data(), PageBuffer().size());
    ctrl_.MySetSize(kControlWidth, kControlHeight);
    ctrl_.MySetDispMode(veldisp::kModeMagnifier);
    ctrl_.show();
    QApplication::processEvents();  // the window is exposed, so that a repaint paints
    slot_ = ctrl_.MyGetBuffAddress();
    platform::PutBlock(static_cast<platform::SlotHandle>(slot_), block_.get(), PageBuffer().size());
  }
  ~ShownControl() { platform::ClearSlot(static_cast<platform::SlotHandle>(slot_)); }

  CVelDispCtrl& ctrl() { return ctrl_; }
  long slot() const { return slot_; }
  long length() const { return static_cast<long>(PageBuffer().size()); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> block_;
  CVelDispCtrl ctrl_;
  long slot_ = 0;
};

void Whole(benchmark::State& state) {
  ShownControl shown;
  for (auto _ : state) {
    if (!shown.ctrl().MyDispTovaskImage(shown.slot(), shown.length()))
      state.SkipWithError("the page was not shown");
    shown.ctrl().repaint();
  }
}

void Decode(benchmark::State& state) {
  const benchpages::Bytes& block = PageBuffer();
  for (auto _ : state) {
    CImageBuffDecoder d(kKey);
    if (!(d.ParseTwoParts(block.data(), block.size()) && d.DecipherTwoParts() && d.BuildGreyBmp()))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.BmpImage());
  }
}

void Show(benchmark::State& state) {
  ShownControl shown;
  CImageBuffDecoder d(kKey);
  const benchpages::Bytes& block = PageBuffer();
  if (!(d.ParseTwoParts(block.data(), block.size()) && d.DecipherTwoParts() && d.BuildGreyBmp())) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    if (!shown.ctrl().ShowGreyBmp(d.BmpImage(), d.BmpSize())) state.SkipWithError("not shown");
    shown.ctrl().repaint();
  }
}

void Paint(benchmark::State& state) {
  ShownControl shown;
  if (!shown.ctrl().MyDispTovaskImage(shown.slot(), shown.length())) {
    state.SkipWithError("the page was not shown");
    return;
  }
  for (auto _ : state) {
    shown.ctrl().MySetDispMode(veldisp::kModeMagnifier);  // invalidates, as a mode change does
    shown.ctrl().repaint();
  }
}

void WholeAndMagnifier(benchmark::State& state) {
  ShownControl shown;
  CVelDispCtrl& ctrl = shown.ctrl();
  const QPointF centre(kControlWidth / 2, kControlHeight / 2);
  for (auto _ : state) {
    if (!ctrl.MyDispTovaskImage(shown.slot(), shown.length()))
      state.SkipWithError("the page was not shown");
    ctrl.repaint();
    QMouseEvent press(QEvent::MouseButtonPress, centre, ctrl.mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&ctrl, &press);
    ctrl.repaint();
    QMouseEvent release(QEvent::MouseButtonRelease, centre, ctrl.mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&ctrl, &release);
    ctrl.repaint();
  }
}

BENCHMARK(Whole)->Name("PageOnScreen/whole")->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->Name("PageOnScreen/decode")->Unit(benchmark::kMillisecond);
BENCHMARK(Show)->Name("PageOnScreen/show")->Unit(benchmark::kMillisecond);
BENCHMARK(Paint)->Name("PageOnScreen/paint")->Unit(benchmark::kMillisecond);
BENCHMARK(WholeAndMagnifier)->Name("PageOnScreen/whole+magnifier")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The control reads the image key from the registry store at every page, as it does in use.
  QTemporaryDir registry;
  if (!registry.isValid()) return 1;
  qputenv("ETOVASK_REGISTRY_ROOT", registry.path().toUtf8());
  platform::RegKey key;
  if (key.Create("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict") != platform::RegStatus::kOk ||
      key.SetString("ImageKey", kKey) != platform::RegStatus::kOk)
    return 1;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
