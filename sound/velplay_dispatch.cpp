// libVelPlay.so: the sound control behind the automation layer. It is invisible in the program;
// a host that asks for its widget (a form designer, a test window) gets the small picture that
// says what it is.
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "platform/automation.h"
#include "sound/velplay_ctrl.h"

namespace {

using platform::Args;
using platform::DispatchEntry;
using platform::Variant;

// Keeps no state: the whole picture is redrawn from the current size at each paint.
class VelPlayFace : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so a 100 by
    // 50 widget draws into 99 by 49 to keep its right and bottom edges visible.
    p.drawEllipse(rect().adjusted(0, 0, -1, -1));
    // drawText takes the baseline, not the top; adding the ascent puts the top of the text 10
    // pixels down, for instance a baseline of 22 for an ascent of 12.
    p.drawText(10, 10 + fontMetrics().ascent(), QStringLiteral("VelPlayBack for wav buff"));
  }
};

class VelPlayControl : public platform::DispatchControl<VelPlayControl> {
 public:
  // QPointer does not own the widget, so it is deleted here. If it was destroyed elsewhere first,
  // the pointer has turned null and the delete does nothing.
  ~VelPlayControl() override { delete face_.data(); }

  void* Widget() override {
    // A QWidget cannot exist without a QApplication, so under a plain QCoreApplication, or none,
    // the answer is null. A later call tries again, and also makes a new face if the old one was
    // destroyed.
    if (face_.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
      face_ = new VelPlayFace;
    }
    return face_.data();
  }

  static const std::vector<DispatchEntry<VelPlayControl>>& DispatchMap() {
    using platform::Method;
    using platform::VT_BOOL;
    using platform::VT_EMPTY;
    using platform::VT_I4;
    using C = VelPlayControl;
    static const std::vector<DispatchEntry<C>> map = {
        Method<C>(1, "MyGetBuffAddress", VT_I4, {},
                  [](C& c, const Args&) {
                    // The handle is a long, which may be 64 bits wide, while the automation type
                    // VT_I4 carries 32.
                    return Variant::I4(static_cast<int32_t>(c.ctrl_.MyGetBuffAddress()));
                  }),
        Method<C>(2, "MyPronounce", VT_BOOL, {VT_I4, VT_I4},
                  [](C& c, const Args& a) { return Variant::Bool(c.ctrl_.MyPronounce(a.I4(0), a.I4(1))); }),
        Method<C>(3, "MyCheckSoundCard", VT_BOOL, {},
                  [](C& c, const Args&) { return Variant::Bool(c.ctrl_.MyCheckSoundCard()); }),
        Method<C>(platform::DISPID_ABOUTBOX, "AboutBox", VT_EMPTY, {},
                  [](C& c, const Args&) { c.ctrl_.AboutBox(); return Variant(); }),
    };
    return map;
  }

 private:
  sound::CVelPlayCtrl ctrl_;
  QPointer<VelPlayFace> face_;
};

platform::ControlObject* CreateVelPlay() { return new VelPlayControl; }

const platform::ControlClass kClasses[] = {
    {"VELPLAY.VelPlayCtrl.1", "{4E3A1C53-8B6D-4F0E-9A27-5D1C3B7E9F02}", "VelPlay Control",
     &CreateVelPlay},
};

}  // namespace

ETOVASK_CONTROL_LIBRARY(kClasses)
