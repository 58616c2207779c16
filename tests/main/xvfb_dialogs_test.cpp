// The toolbar's dialogs on a bare X server (Xvfb, no window manager; run by run_under_xvfb.sh),
// clicked and typed at with real pointer and key events through the XTEST extension, so that
// activation and the keyboard focus go the way of the X server: a dialog opened right after
// another one closed stays open; the zhuyin keyboard stays above its dialog, where a click meant
// for a key reaches the key; a form that a message box or the keyboard closes back to has the
// keys again, also when a quick click on the keyboard's Esc button hides it before the server
// has given it the keys; the keyboard closed by a close request comes back. Screenshots of the screen go to
// ETOVASK_SCREENSHOT_DIR when it is set.
#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <vector>

#include "fakes.h"
#include "gui_test_support.h"
#include "main/app/main_window.h"
#include "main/app/query_dialogs.h"
#include "platform/messages.h"
#include "platform/qt_message_sink.h"
#include "platform/string_table.h"
#include "resources/strings.h"

using namespace mainlogic::testing;
using namespace mainapp;

namespace {

// How long an event's effect (focus, a window shown or gone) may take to appear. Waits end as soon
// as it does, so this only bounds a fault, and is long enough that a loaded machine is not one.
constexpr int kEventWaitMs = 30000;

// The few Xlib and XTEST calls the test makes, looked up at run time: the libraries come with
// the X client packages, their headers need not.
class XServer {
 public:
  bool Load() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    display_ = x11 != nullptr ? x11->display() : nullptr;
    void* xlib = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (display_ == nullptr || xlib == nullptr || xtst == nullptr) return false;
    motion_ = reinterpret_cast<Motion>(dlsym(xtst, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<Button>(dlsym(xtst, "XTestFakeButtonEvent"));
    key_ = reinterpret_cast<Key>(dlsym(xtst, "XTestFakeKeyEvent"));
    keycode_ = reinterpret_cast<Keycode>(dlsym(xlib, "XKeysymToKeycode"));
    flush_ = reinterpret_cast<Flush>(dlsym(xlib, "XFlush"));
    root_ = reinterpret_cast<Root>(dlsym(xlib, "XDefaultRootWindow"));
    query_tree_ = reinterpret_cast<QueryTree>(dlsym(xlib, "XQueryTree"));
    free_ = reinterpret_cast<Free>(dlsym(xlib, "XFree"));
    intern_atom_ = reinterpret_cast<InternAtom>(dlsym(xlib, "XInternAtom"));
    send_event_ = reinterpret_cast<SendEvent>(dlsym(xlib, "XSendEvent"));
    set_input_focus_ = reinterpret_cast<SetInputFocus>(dlsym(xlib, "XSetInputFocus"));
    return motion_ && button_ && key_ && keycode_ && flush_ && root_ && query_tree_ && free_ && intern_atom_ &&
           send_event_ && set_input_focus_;
  }

  void MoveTo(QPoint global) {
    motion_(display_, -1, global.x(), global.y(), 0);
    flush_(display_);
  }
  void Button1(bool down) {
    button_(display_, 1, down ? 1 : 0, 0);
    flush_(display_);
  }
  // A quick click, as a tool or a fast finger makes it: the button comes up before the program
  // has seen it go down.
  void Click(QPoint global) {
    MoveTo(global);
    QTest::qWait(30);
    Button1(true);
    Button1(false);
  }
  // A key pressed and released; the server hands it to the window that has the input focus (to
  // the window under the pointer only while the focus is on the root window).
  void Type(unsigned long keysym) {
    const unsigned char code = keycode_(display_, keysym);
    key_(display_, code, 1, 0);
    key_(display_, code, 0, 0);
    flush_(display_);
  }
  // What a window manager sends when the user closes a window (its close button, Alt+F4).
  void RequestClose(const QWidget* w) {
    XClientMessage m{};
    m.type = 33;  // ClientMessage
    m.window = w->winId();
    m.message_type = intern_atom_(display_, "WM_PROTOCOLS", 0);
    m.format = 32;
    m.data[0] = static_cast<long>(intern_atom_(display_, "WM_DELETE_WINDOW", 0));
    m.data[1] = 0;  // CurrentTime
    send_event_(display_, m.window, 0, 0, &m);
    flush_(display_);
  }
  // Puts the input focus on the root window, where the server leaves it when the window that had
  // it goes and nobody hands it on: keys then reach only a window under the pointer.
  void FocusRoot() {
    set_input_focus_(display_, root_(display_), 2 /* RevertToParent */, 0 /* CurrentTime */);
    flush_(display_);
  }
  // The place of a top-level window in the X server's stacking order, bottom first; -1 when it is
  // not a child of the root.
  int StackingPlace(const QWidget* w) {
    unsigned long root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!query_tree_(display_, root_(display_), &root, &parent, &children, &count)) return -1;
    const std::vector<unsigned long> order(children, children + count);
    if (children != nullptr) free_(children);
    const auto it = std::find(order.begin(), order.end(), static_cast<unsigned long>(w->winId()));
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  }

 private:
  // Xlib's XClientMessageEvent, padded to the size of an XEvent.
  struct XClientMessage {
    int type;
    unsigned long serial;
    int send_event;
    void* display;
    unsigned long window;
    unsigned long message_type;
    int format;
    long data[5];
    long pad[12];
  };
  using Motion = int (*)(void*, int, int, int, unsigned long);
  using Button = int (*)(void*, unsigned, int, unsigned long);
  using Key = int (*)(void*, unsigned, int, unsigned long);
  using Keycode = unsigned char (*)(void*, unsigned long);
  using InternAtom = unsigned long (*)(void*, const char*, int);
  using SendEvent = int (*)(void*, unsigned long, int, long, void*);
  using SetInputFocus = int (*)(void*, unsigned long, int, unsigned long);
  using Flush = int (*)(void*);
  using Root = unsigned long (*)(void*);
  using QueryTree = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);
  using Free = int (*)(void*);
  void* display_ = nullptr;
  Motion motion_ = nullptr;
  Button button_ = nullptr;
  Key key_ = nullptr;
  Keycode keycode_ = nullptr;
  InternAtom intern_atom_ = nullptr;
  SendEvent send_event_ = nullptr;
  SetInputFocus set_input_focus_ = nullptr;
  Flush flush_ = nullptr;
  Root root_ = nullptr;
  QueryTree query_tree_ = nullptr;
  Free free_ = nullptr;
};

QPoint CentreOf(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// X key symbols.
constexpr unsigned long kXkEscape = 0xFF1B, kXkReturn = 0xFF0D, kXk7 = 0x37, kXkA = 0x61, kXkB = 0x62;

// Somewhere on the screen that no window of the program covers: keys typed while the pointer is
// here reach a window only through the input focus.
QPoint NowhereOnScreen() { return QGuiApplication::primaryScreen()->geometry().bottomLeft() + QPoint(2, -2); }

// The keys that reach the widgets of one window.
class KeysReaching : public QObject {
 public:
  explicit KeysReaching(const QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  bool Has(int key) const { return std::find(keys_.begin(), keys_.end(), key) != keys_.end(); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && o->isWidgetType() && static_cast<QWidget*>(o)->window() == window_)
      keys_.push_back(static_cast<QKeyEvent*>(e)->key());
    return false;
  }

 private:
  const QWidget* window_;
  std::vector<int> keys_;
};

// A small window at the top right of the screen that stands for another program's window.
class AnotherProgramsWindow : public QWidget {
 public:
  AnotherProgramsWindow() {
    setWindowFlag(Qt::FramelessWindowHint);
    setGeometry(QGuiApplication::primaryScreen()->geometry().width() - 60, 0, 60, 40);
    show();
  }
};

void ShootScreen(const char* name) {
  const QString dir = qEnvironmentVariable("ETOVASK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/" + name + ".png");
}

}  // namespace

class XvfbDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) QSKIP("needs an X server (run_under_xvfb.sh)");
    if (!x_.Load()) QSKIP("the X server has no XTEST, or the X client libraries are missing");
    folder_ = qEnvironmentVariable("ETOVASK_BIN_DIR").toStdString();
    if (!QFile::exists(QString::fromStdString(folder_ + "/zhuyinUnicode.dat"))) QSKIP("the query tables are not built");
    resources::RegisterMainStrings();
    platform::SetUiLanguage(platform::kLangZhTw);
    platform::SetMessageSink([this](const platform::MessageRequest& m) {
      messages_.push_back(m.text);
      return platform::IDOK;
    });
    for (int i = 0; i < 8; ++i) hosted_.displays[static_cast<size_t>(i)] = &rig_.displays[static_cast<size_t>(i)];
    hosted_.search = &rig_.search;
    hosted_.sound = &rig_.sound;
    hosted_.initial = [](const std::u16string&) { return true; };
    StartOptions options;
    options.program_folder = folder_;
    options.dictionary_folder = "/nonexistent";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    options.screen_width = screen.width();
    options.screen_height = screen.height();
    window_ = std::make_unique<MainWindow>(hosted_, options);
    QVERIFY(window_->Start());
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void cleanupTestCase() { window_.reset(); }

  // A failed check may leave the reading dialog open or messages behind; the next case starts
  // without them.
  void cleanup() {
    if (PinyinDialog* d = window_->ReadingDialog()) d->Cancel();
    QTRY_VERIFY(window_->ReadingDialog() == nullptr);
    messages_.clear();
  }

  // Each click on a toolbar button opens its dialog, which stays open until Esc closes it: right
  // after the previous dialog closed, and when the click also brings the program forward from
  // a window of another program.
  void dialogOpenedRightAfterAnotherClosedStaysOpen() {
    AnotherProgramsWindow elsewhere;
    QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
    struct Click {
      const char* button;
      bool from_elsewhere;
    };
    const Click clicks[] = {{"shuru", false}, {"Picture2", false}, {"shuru", true}, {"Picture2", true},
                            {"Picture2", false}, {"shuru", true}};
    int round = 0;
    for (const Click& c : clicks) {
      if (c.from_elsewhere) {
        x_.Click(CentreOf(&elsewhere));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), elsewhere.windowHandle(), kEventWaitMs);
      }
      bool inside = false, stayed_open = false;
      guitest::WhenModal([&](QWidget* shown) {
        inside = true;
        QPointer<QWidget> dialog = shown;
        QTest::qWait(400);  // every activation the click caused has come in
        stayed_open = dialog && dialog->isVisible();
        if (round == 1) ShootScreen("xvfb-1-radical-dialog-open-after-input-dialog-closed");
        if (stayed_open) QTest::keyClick(dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog.data(),
                                         Qt::Key_Escape);
      });
      x_.Click(CentreOf(guitest::Control(window_.get(), c.button)));
      QTRY_VERIFY2_WITH_TIMEOUT(inside, c.button, kEventWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, kEventWaitMs);
      QVERIFY2(stayed_open, qPrintable(QStringLiteral("%1 (click %2)").arg(c.button).arg(round + 1)));
      ++round;
    }
    QVERIFY(messages_.empty());
  }

  // The keyboard stays above its dialog in the server's stacking order; dragged over the
  // dialog's Cancel, a click on a key types the key's symbol and the dialog stays.
  void keyboardStaysAboveItsDialog() {
    x_.Click(CentreOf(guitest::Control(window_.get(), "Picture3")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->ReadingDialog() != nullptr, kEventWaitMs);
    QPointer<PinyinDialog> dialog = window_->ReadingDialog();
    ZhuyinKeyboard* kb = dialog->keyboard();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()) && QTest::qWaitForWindowExposed(kb));
    QTest::qWait(300);
    QVERIFY(x_.StackingPlace(kb) > x_.StackingPlace(dialog.data()));

    // Drag by the background (left of and above the first key) until key 0 covers Cancel.
    QWidget* cancel = guitest::Control(dialog.data(), "Image4");
    QWidget* key0 = kb->key(0);
    const QPoint grip = kb->mapToGlobal(QPoint(2, 2));
    const QPoint shift = CentreOf(cancel) - CentreOf(key0);
    x_.MoveTo(grip);
    QTest::qWait(30);
    x_.Button1(true);
    QTest::qWait(30);
    for (int step = 1; step <= 4; ++step) {
      x_.MoveTo(grip + shift * step / 4);
      QTest::qWait(30);
    }
    x_.Button1(false);
    QTRY_COMPARE_WITH_TIMEOUT(CentreOf(key0), CentreOf(cancel), kEventWaitMs);
    QTRY_COMPARE(kb->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(x_.StackingPlace(kb) > x_.StackingPlace(dialog.data()));

    x_.Click(CentreOf(key0));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->text_box()->text(), QStringLiteral("ㄅ"), kEventWaitMs);
    QTest::qWait(100);
    QVERIFY(dialog && dialog->isVisible());
    ShootScreen("xvfb-2-keyboard-above-its-dialog");
    dialog->Cancel();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(messages_.empty());
  }

  // A dialog whose message box closes has the keyboard again with the pointer elsewhere: a typed
  // key reaches it, Enter runs its OK again and Esc closes it. The boxes are real ones, closed by
  // a click on their button.
  void dialogHasTheKeysAfterItsMessageBoxCloses() {
    const platform::MessageSink recorder = platform::SetMessageSink([this](const platform::MessageRequest& m) {
      messages_.push_back(m.text);
      return platform::ShowQtMessageBox(m);
    });
    const std::shared_ptr<void> restore(nullptr, [&recorder](void*) { platform::SetMessageSink(recorder); });
    struct Case {
      const char* button;  // opens the dialog
      const char* ok;      // its OK
      int first, second;   // the messages of OK with nothing entered, and with a typed 7
      bool modal;
    };
    const Case cases[] = {{"shuru", "Image7", 132, 131, true},
                          {"Picture2", "bushouok", 133, 133, true},
                          {"Picture4", "Image8", 136, 136, true},
                          {"Picture3", "Image3", 131, 131, false}};
    for (const Case& c : cases) {
      messages_.clear();
      bool done = false;
      const auto exercise = [&](QWidget* shown) {
        QPointer<QWidget> dialog = shown;
        // A failed check leaves the lambda early; the dialog must not stay behind.
        const std::shared_ptr<void> closer(nullptr, [dialog, modal = c.modal](void*) {
          if (dialog && modal) dialog->hide();
          else if (dialog) static_cast<forms::Form*>(dialog.data())->Unload();
        });
        KeysReaching keys(dialog);
        const auto close_box = [this](QWidget* box) {
          x_.Click(CentreOf(qobject_cast<QMessageBox*>(box)->buttons().constFirst()));
        };
        guitest::WhenModal(close_box, dialog);
        x_.Click(CentreOf(guitest::Control(dialog, c.ok)));
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), size_t{1}, kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == (c.modal ? dialog.data() : nullptr), kEventWaitMs);
        x_.MoveTo(NowhereOnScreen());
        x_.Type(kXk7);
        QTRY_VERIFY2_WITH_TIMEOUT(keys.Has(Qt::Key_7), c.button, kEventWaitMs);
        if (c.button == std::string("shuru")) ShootScreen("xvfb-3-input-dialog-typed-after-its-message");
        guitest::WhenModal(close_box, dialog);
        x_.Type(kXkReturn);
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), size_t{2}, kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == (c.modal ? dialog.data() : nullptr), kEventWaitMs);
        x_.MoveTo(NowhereOnScreen());
        x_.Type(kXkEscape);
        QTRY_VERIFY2_WITH_TIMEOUT(!dialog || !dialog->isVisible(), c.button, kEventWaitMs);
        done = true;
      };
      if (c.modal) guitest::WhenModal(exercise);
      x_.Click(CentreOf(guitest::Control(window_.get(), c.button)));
      if (!c.modal) {
        QTRY_VERIFY_WITH_TIMEOUT(window_->ReadingDialog() != nullptr, kEventWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(window_->ReadingDialog()));
        exercise(window_->ReadingDialog());
      }
      QTRY_VERIFY2_WITH_TIMEOUT(done, c.button, kEventWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, kEventWaitMs);
      QCOMPARE(messages_, (std::vector<std::u16string>{platform::LoadString(static_cast<uint32_t>(c.first)),
                                                       platform::LoadString(static_cast<uint32_t>(c.second))}));
    }
  }

  // Esc on the zhuyin keyboard puts it away and leaves the keys with its dialog: the next Esc,
  // typed with the pointer elsewhere, closes the dialog.
  void escOnTheKeyboardThenEscClosesTheDialog() {
    x_.Click(CentreOf(guitest::Control(window_.get(), "Picture3")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->ReadingDialog() != nullptr, kEventWaitMs);
    QPointer<PinyinDialog> dialog = window_->ReadingDialog();
    QPointer<ZhuyinKeyboard> kb = dialog->keyboard();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.data()) && QTest::qWaitForWindowExposed(kb.data()));
    x_.Click(kb->mapToGlobal(QPoint(2, 2)));  // the keyboard's background takes the keys
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), kb->windowHandle(), kEventWaitMs);
    x_.MoveTo(NowhereOnScreen());
    x_.Type(kXkEscape);
    QTRY_VERIFY_WITH_TIMEOUT(!kb->isVisible(), kEventWaitMs);
    QVERIFY(dialog && dialog->isVisible());
    x_.Type(kXkEscape);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), kEventWaitMs);
    QVERIFY(messages_.empty());
  }

  // However the zhuyin keyboard goes away from a user working in it, its dialog has the keys
  // afterwards: letters typed with the pointer elsewhere reach the dialog's text box. That holds
  // when a quick click on the keyboard's Esc button hides it before the server's focus has come
  // to it, and when Esc reached it under the pointer with the focus nowhere. Closed from outside
  // while another program's window has the keys, it leaves them there.
  void keyboardGoneLeavesTheKeysWithItsDialog() {
    AnotherProgramsWindow elsewhere;
    QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
    enum class Way { kEscButton, kEscButtonAfterItHadTheKeys, kEscKeyWithTheFocusNowhere, kClosedWhileElsewhere };
    struct Case {
      const char* name;
      Way way;
      bool to_dialog;  // else the other program's window keeps the keys
    };
    const Case cases[] = {{"Esc button, the keys with the dialog", Way::kEscButton, true},
                          {"Esc button, the keys with the keyboard", Way::kEscButtonAfterItHadTheKeys, true},
                          {"Esc key under the pointer, the focus nowhere", Way::kEscKeyWithTheFocusNowhere, true},
                          {"close request, the keys elsewhere", Way::kClosedWhileElsewhere, false}};
    for (const Case& c : cases) {
      x_.Click(CentreOf(guitest::Control(window_.get(), "Picture3")));
      QTRY_VERIFY_WITH_TIMEOUT(window_->ReadingDialog() != nullptr, kEventWaitMs);
      QPointer<PinyinDialog> dialog = window_->ReadingDialog();
      QPointer<ZhuyinKeyboard> kb = dialog->keyboard();
      QVERIFY(QTest::qWaitForWindowExposed(dialog.data()) && QTest::qWaitForWindowExposed(kb.data()));
      QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), dialog->windowHandle(), kEventWaitMs);
      QTest::qWait(200);  // the activations the opening click caused have all come in
      const QPoint background = kb->mapToGlobal(QPoint(2, 2));
      switch (c.way) {
        case Way::kEscButton:
          x_.Click(CentreOf(kb->key(42)));
          break;
        case Way::kEscButtonAfterItHadTheKeys:
          x_.Click(background);
          QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), kb->windowHandle(), kEventWaitMs);
          x_.Click(CentreOf(kb->key(42)));
          break;
        case Way::kEscKeyWithTheFocusNowhere:
          x_.FocusRoot();
          QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), nullptr, kEventWaitMs);
          x_.MoveTo(background);
          QTest::qWait(30);
          x_.Type(kXkEscape);
          break;
        case Way::kClosedWhileElsewhere:
          x_.Click(background);
          QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), kb->windowHandle(), kEventWaitMs);
          x_.Click(CentreOf(&elsewhere));
          QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), elsewhere.windowHandle(), kEventWaitMs);
          x_.RequestClose(kb);
          break;
      }
      QTRY_VERIFY2_WITH_TIMEOUT(kb && !kb->isVisible(), c.name, kEventWaitMs);
      QVERIFY2(dialog && dialog->isVisible(), c.name);
      KeysReaching elsewhere_keys(&elsewhere);
      x_.MoveTo(NowhereOnScreen());
      x_.Type(kXkA);
      x_.Type(kXkB);
      if (c.to_dialog) {
        QTRY_VERIFY2_WITH_TIMEOUT(dialog->text_box()->text() == QStringLiteral("ab"), c.name, kEventWaitMs);
        if (c.way == Way::kEscButton) ShootScreen("xvfb-4-typed-after-the-keyboard-esc-button");
      } else {
        QTRY_VERIFY2_WITH_TIMEOUT(elsewhere_keys.Has(Qt::Key_B), c.name, kEventWaitMs);
        QVERIFY2(dialog->text_box()->text().isEmpty(), c.name);
        QCOMPARE(QGuiApplication::focusWindow(), elsewhere.windowHandle());
      }
      dialog->Cancel();
      QTRY_VERIFY(dialog.isNull());
    }
    QVERIFY(messages_.empty());
  }

  // Closed from outside, as a window manager closes a window, the keyboard only goes away: the
  // zhuyin option brings it back, chosen again at once or after the pinyin option.
  void keyboardClosedByACloseRequestComesBack() {
    x_.Click(CentreOf(guitest::Control(window_.get(), "Picture3")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->ReadingDialog() != nullptr, kEventWaitMs);
    QPointer<PinyinDialog> dialog = window_->ReadingDialog();
    QPointer<ZhuyinKeyboard> kb = dialog->keyboard();
    QVERIFY(QTest::qWaitForWindowExposed(kb.data()));
    for (const std::vector<const char*>& choices :
         {std::vector<const char*>{"Image1"}, std::vector<const char*>{"Image2", "Image1"}}) {
      x_.RequestClose(kb);
      QTRY_VERIFY_WITH_TIMEOUT(!kb || !kb->isVisible(), kEventWaitMs);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // where an unload would delete it
      QVERIFY(kb && dialog && dialog->isVisible());
      for (const char* option : choices) x_.Click(CentreOf(guitest::Control(dialog.data(), option)));
      QTRY_VERIFY_WITH_TIMEOUT(kb && kb->isVisible() && dialog->keyboard() == kb, kEventWaitMs);
      QVERIFY(QTest::qWaitForWindowExposed(kb.data()));
      QVERIFY(x_.StackingPlace(kb) > x_.StackingPlace(dialog.data()));
    }
    x_.Click(CentreOf(kb->key(0)));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->text_box()->text(), QStringLiteral("ㄅ"), kEventWaitMs);
    dialog->Cancel();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(messages_.empty());
  }

 private:
  XServer x_;
  std::string folder_;
  Rig rig_;
  HostedControls hosted_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::u16string> messages_;
};

QTEST_MAIN(XvfbDialogsTest)
#include "xvfb_dialogs_test.moc"
