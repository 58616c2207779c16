// libVelDisp.so: the display control behind the automation layer. Hosts call it by DISPID only;
// the widget is handed to the host to embed, and the stock events go to the host's sink with
// the argument layout hosts expect (key codes by reference, so a host may swallow a key).
#include <QApplication>
#include <QPointer>
#include <cstdlib>

#include "display/control/veldisp_ctrl.h"
#include "platform/automation.h"

namespace {

using platform::Args;
using platform::DispatchEntry;
using platform::Variant;
using veldisp::CVelDispCtrl;
using veldisp::StockEvent;

// A host without a window system (a command-line tool driving the control) still gets a working
// control: the widgets then live on the offscreen platform.
bool EnsureApplication() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) return true;
  if (QCoreApplication::instance() != nullptr) return false;  // a non-GUI application: no widgets
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  static int argc = 1;
  static char name[] = "VelDisp";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
  return true;
}

class VelDispControl : public platform::DispatchControl<VelDispControl> {
 public:
  VelDispControl() : widget_(new CVelDispCtrl) {
    widget_->SetEventHandler([this](StockEvent& e) { Forward(e); });
  }
  ~VelDispControl() override { delete widget_.data(); }

  void* Widget() override { return widget_.data(); }

  static const std::vector<DispatchEntry<VelDispControl>>& DispatchMap();

 private:
  CVelDispCtrl& ctrl() { return *widget_; }

  void Forward(StockEvent& e) {
    switch (e.dispid) {
      case veldisp::kDispIdClick:
      case veldisp::kDispIdDblClick:
        FireEvent(e.dispid);
        break;
      case veldisp::kDispIdKeyDown:
      case veldisp::kDispIdKeyUp:
        FireEvent(e.dispid, {Variant::I2Ref(&e.key), Variant::I2(e.shift)});
        break;
      case veldisp::kDispIdKeyPress:
        FireEvent(e.dispid, {Variant::I2Ref(&e.key)});
        break;
      default:
        FireEvent(e.dispid, {Variant::I2(e.button), Variant::I2(e.shift), Variant::I4(e.x),
                             Variant::I4(e.y)});
    }
  }

  QPointer<CVelDispCtrl> widget_;
};

const std::vector<DispatchEntry<VelDispControl>>& VelDispControl::DispatchMap() {
  using platform::Method;
  using platform::VT_BOOL;
  using platform::VT_EMPTY;
  using platform::VT_I2;
  using platform::VT_I4;
  using C = VelDispControl;
  static const std::vector<DispatchEntry<C>> map = {
      Method<C>(1, "MySetSize", VT_BOOL, {VT_I2, VT_I2},
                [](C& c, const Args& a) { return Variant::Bool(c.ctrl().MySetSize(a.I2(0), a.I2(1))); }),
      Method<C>(2, "MyReDraw", VT_EMPTY, {},
                [](C& c, const Args&) { c.ctrl().MyReDraw(); return Variant(); }),
      Method<C>(3, "MySetDispMode", VT_EMPTY, {VT_I2},
                [](C& c, const Args& a) { c.ctrl().MySetDispMode(a.I2(0)); return Variant(); }),
      Method<C>(4, "MyPrintImage", VT_BOOL, {},
                [](C& c, const Args&) { return Variant::Bool(c.ctrl().MyPrintImage()); }),
      Method<C>(5, "MyDispTovaskImage", VT_BOOL, {VT_I4, VT_I4},
                [](C& c, const Args& a) {
                  return Variant::Bool(c.ctrl().MyDispTovaskImage(a.I4(0), a.I4(1)));
                }),
      Method<C>(6, "MyGetBuffAddress", VT_I4, {},
                [](C& c, const Args&) {
                  return Variant::I4(static_cast<int32_t>(c.ctrl().MyGetBuffAddress()));
                }),
      Method<C>(7, "MyDispHeader", VT_BOOL, {VT_I4, VT_I4},
                [](C& c, const Args& a) { return Variant::Bool(c.ctrl().MyDispHeader(a.I4(0), a.I4(1))); }),
      Method<C>(8, "MySetBKColor", VT_BOOL, {VT_I2, VT_I2, VT_I2},
                [](C& c, const Args& a) {
                  return Variant::Bool(c.ctrl().MySetBKColor(a.I2(0), a.I2(1), a.I2(2)));
                }),
      Method<C>(9, "MySetMagnifierSize", VT_BOOL, {VT_I4, VT_I4},
                [](C& c, const Args& a) {
                  return Variant::Bool(c.ctrl().MySetMagnifierSize(a.I4(0), a.I4(1)));
                }),
      Method<C>(10, "MyCopy", VT_BOOL, {},
                [](C& c, const Args&) { return Variant::Bool(c.ctrl().MyCopy()); }),
  };
  return map;
}

platform::ControlObject* CreateVelDisp() {
  if (!EnsureApplication()) return nullptr;
  return new VelDispControl;
}

const platform::ControlClass kClasses[] = {
    {"VELDISP.VelDispCtrl.1", "{4E3A1C52-8B6D-4F0E-9A27-5D1C3B7E9F01}", "VelDisp Control",
     &CreateVelDisp},
};

}  // namespace

ETOVASK_CONTROL_LIBRARY(kClasses)
