/*
 * Adapts Qt widgets to handlers that take translated codes and masks, and to pictures named by
 * number. Widget events pass through FireMouse and FireKey, which translate them and call the
 * handler if one is set; a key the handler leaves alone goes on to the Qt base class. Numbered
 * pictures come from one process-wide loader, which has to be set before any number shows
 * something. Blocking a Panel works through a single filter on the application, so the child
 * widgets need no code for it.
 */
#include "platform/forms/widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace forms {
namespace {

PictureLoader& Loader() {
  static PictureLoader loader;
  return loader;
}

// Swallows input meant for a blocked panel or anything inside it. Installed once, on the first
// panel that blocks; it costs one parent walk per input event.
class InputBlocker : public QObject {
 public:
  static void Ensure() {
    static InputBlocker* blocker = nullptr;
    // Without an application object nothing is installed, and a later call tries again.
    if (blocker == nullptr && QCoreApplication::instance() != nullptr) {
      blocker = new InputBlocker(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(blocker);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu:
        // An application filter also sees events for objects that are not widgets, such as native
        // windows, so the type test has to come before the cast. Returning true ends delivery;
        // paint and other event types pass, so a blocked panel still draws.
        if (watched->isWidgetType() && InputBlocked(static_cast<QWidget*>(watched))) return true;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  using QObject::QObject;
};

void FireMouse(const MouseHandler& h, QMouseEvent* e) {
  if (h) h(MouseArgsOf(*e));
}

// Returns true when the handler swallowed the key.
bool FireKey(const KeyDownHandler& h, QKeyEvent* e) {
  if (!h) return false;
  int code = VirtualKey(*e);
  if (code == 0) return false;
  h(code, ShiftState(*e));
  // A code of 0 has returned before the call, so 0 here means the handler cleared it. Changing it
  // to another value has no effect, as the base class gets the original event.
  return code == 0;
}

}  // namespace

// Pictures already on show are not loaded again.
void SetPictureLoader(PictureLoader loader) { Loader() = std::move(loader); }

QPixmap LoadPicture(int number) {
  if (number == 0 || !Loader()) return QPixmap();
  return Loader()(number);
}

// The walk starts at the widget itself, so a blocked panel also blocks its own input. It stops
// after the first window, so a dialog owned by something inside a blocked panel still takes input.
bool InputBlocked(const QWidget* w) {
  for (; w != nullptr; w = w->parentWidget()) {
    if (auto* p = dynamic_cast<const Panel*>(w); p != nullptr && !p->input_enabled()) return true;
    if (w->isWindow()) break;
  }
  return false;
}

// ---- PictureButton ----------------------------------------------------------------------------

PictureButton::PictureButton(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  // Clicking a button leaves the keyboard where it is, for instance in a text box.
  setFocusPolicy(Qt::NoFocus);
}

void PictureButton::SetPictures(int normal, int hover, int pressed) {
  normal_ = normal;
  hover_ = hover;
  pressed_ = pressed;
  ShowLook(kNormal);
}

void PictureButton::ShowLook(Look look) {
  const int n = look == kNormal ? normal_ : look == kHover ? hover_ : pressed_;
  // A look without a picture keeps the current face: with pictures 5, 0 and 7, hovering leaves 5
  // on show and pressing brings 7.
  if (n == 0) return;
  look_ = look;
  ShowPicture(n);
}

void PictureButton::ShowPicture(int number) {
  if (number == 0) {
    Clear();
    return;
  }
  // Hover handlers ask for the same picture on every move; loading it again would cost a paint.
  if (content_ == Content::kNumbered && number == picture_) return;
  // Set before the call because SetPixmap puts it back to 0 when loading fails. The content is
  // then kNothing, so asking for the same number again retries the load.
  picture_ = number;
  SetPixmap(Content::kNumbered, LoadPicture(number));
}

void PictureButton::ShowPixmap(const QPixmap& pixmap) { SetPixmap(Content::kUnnumbered, pixmap); }

void PictureButton::Clear() { SetPixmap(Content::kNothing, QPixmap()); }

void PictureButton::SetPixmap(Content content, const QPixmap& p) {
  // A number whose picture cannot be loaded shows nothing, and says so.
  content_ = p.isNull() ? Content::kNothing : content;
  if (content_ != Content::kNumbered) picture_ = 0;
  pixmap_ = p;
  // Widget sizes are in logical pixels: a 200 x 100 pixmap with ratio 2 gives a 100 x 50 button. A
  // null pixmap leaves the size alone.
  if (auto_size_ && !p.isNull()) resize(p.size() / p.devicePixelRatio());
  update();
}

void PictureButton::paintEvent(QPaintEvent*) {
  // Drawn the same whether enabled or not: a disabled command keeps its face.
  if (pixmap_.isNull()) return;
  QPainter p(this);
  // An auto-sized button draws the picture at its own size; otherwise it is stretched to fill the
  // widget.
  if (auto_size_)
    p.drawPixmap(0, 0, pixmap_);
  else
    p.drawPixmap(rect(), pixmap_);
}

void PictureButton::mousePressEvent(QMouseEvent* e) {
  pressed_inside_ = e->button() == Qt::LeftButton;
  if (auto_looks_ && pressed_inside_) ShowLook(kPressed);
  FireMouse(events.mouse_down, e);
}

void PictureButton::mouseMoveEvent(QMouseEvent* e) {
  // With mouse tracking on, moves arrive without a button held too. While the left button is down
  // the pressed look stays, even when the pointer is dragged outside.
  if (auto_looks_ && !(e->buttons() & Qt::LeftButton)) ShowLook(kHover);
  FireMouse(events.mouse_move, e);
}

void PictureButton::mouseReleaseEvent(QMouseEvent* e) {
  FireMouse(events.mouse_up, e);
  // A click needs both a left press that began here and a left release inside, so dragging off the
  // button cancels it.
  const bool click = pressed_inside_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_inside_ = false;
  if (auto_looks_) ShowLook(click ? kHover : kNormal);
  // Runs last, after mouse_up and the change of look, so a picture chosen by the click handler is
  // not overwritten by this release.
  if (click && events.click) events.click();
}

void PictureButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt sends a double click in place of the second press. With a handler, pressed_inside_ stays
  // false and the release that follows makes no second click; without one, it counts as a press,
  // so two quick clicks give two click calls.
  if (events.dbl_click)
    events.dbl_click();
  else
    mousePressEvent(e);
}

void PictureButton::leaveEvent(QEvent*) {
  if (auto_looks_) ShowLook(kNormal);
}

void PictureButton::keyPressEvent(QKeyEvent* e) {
  if (!FireKey(events.key_down, e)) QWidget::keyPressEvent(e);
}

// ---- Panel ------------------------------------------------------------------------------------

Panel::Panel(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // A click gives the panel the keyboard so that key_down can fire, but Tab does not stop on it.
  setFocusPolicy(Qt::ClickFocus);
}

void Panel::SetBackColor(const QColor& c) {
  back_ = c;
  update();
}

void Panel::SetPicture(int number) {
  picture_ = number;
  pixmap_ = LoadPicture(number);
  update();
}

void Panel::SetPixmap(const QPixmap& p) {
  // The picture no longer comes from a number, so the old number must not remain.
  picture_ = 0;
  pixmap_ = p;
  update();
}

void Panel::SetInputEnabled(bool enabled) {
  if (enabled == input_enabled_) return;
  // The filter reads this flag at each event, so enabling the panel again needs no more than the
  // change here.
  input_enabled_ = enabled;
  if (!enabled) {
    InputBlocker::Ensure();
    // A blocked panel must not keep the keyboard either.
    QWidget* f = QApplication::focusWidget();
    if (f != nullptr && (f == this || isAncestorOf(f))) f->clearFocus();
  }
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Painted from back to front: colour, picture, then the paint handler on top. An invalid colour,
  // the QColor default, fills nothing.
  if (back_.isValid()) p.fillRect(rect(), back_);
  if (!pixmap_.isNull()) p.drawPixmap(0, 0, pixmap_);
  if (paint) paint(p);
}

void Panel::mousePressEvent(QMouseEvent* e) {
  pressed_inside_ = e->button() == Qt::LeftButton;
  FireMouse(events.mouse_down, e);
}

void Panel::mouseMoveEvent(QMouseEvent* e) { FireMouse(events.mouse_move, e); }

void Panel::mouseReleaseEvent(QMouseEvent* e) {
  FireMouse(events.mouse_up, e);
  const bool click = pressed_inside_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_inside_ = false;
  // Follows the same rule and order as PictureButton: mouse_up first, then click.
  if (click && events.click) events.click();
}

void Panel::mouseDoubleClickEvent(QMouseEvent* e) {
  if (events.dbl_click)
    events.dbl_click();
  else
    mousePressEvent(e);
}

void Panel::keyPressEvent(QKeyEvent* e) {
  if (!FireKey(events.key_down, e)) QWidget::keyPressEvent(e);
}

// ---- TextBox ----------------------------------------------------------------------------------

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setMouseTracking(true);
  setAutoFillBackground(true);
}

void TextBox::SetBackColor(const QColor& c) {
  QPalette pal = palette();
  // Qt picks a colour group by the widget's state. Setting all three keeps the colour the same
  // when the window is inactive or the box is disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) pal.setColor(group, QPalette::Base, c);
  setPalette(pal);
}

void TextBox::SetForeColor(const QColor& c) {
  QPalette pal = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) pal.setColor(group, QPalette::Text, c);
  setPalette(pal);
}

QColor TextBox::back_color() const { return palette().color(QPalette::Active, QPalette::Base); }

void TextBox::keyPressEvent(QKeyEvent* e) {
  // A swallowed key never reaches the line edit, so its character is not inserted.
  if (!FireKey(events.key_down, e)) QLineEdit::keyPressEvent(e);
}

void TextBox::mousePressEvent(QMouseEvent* e) {
  // The handler runs before the line edit moves the cursor, so it still sees the old cursor and
  // selection.
  FireMouse(events.mouse_down, e);
  QLineEdit::mousePressEvent(e);
}

void TextBox::mouseMoveEvent(QMouseEvent* e) {
  FireMouse(events.mouse_move, e);
  QLineEdit::mouseMoveEvent(e);
}

// ---- Label ------------------------------------------------------------------------------------

Label::Label(QWidget* parent) : QLabel(parent) { setAutoFillBackground(true); }

void Label::SetColors(const QColor& fore, const QColor& back) {
  QPalette pal = palette();
  // Without a group argument, setColor covers the active, inactive and disabled states together.
  pal.setColor(QPalette::WindowText, fore);
  pal.setColor(QPalette::Window, back);
  setPalette(pal);
}

// ---- Timer ------------------------------------------------------------------------------------

Timer::Timer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // The handler is looked up at each timeout, so it may be assigned or replaced after
    // construction.
    if (tick) tick();
  });
}

void Timer::SetInterval(int ms) {
  interval_ = ms < 0 ? 0 : ms;
  Apply();
}

void Timer::SetEnabled(bool on) {
  enabled_ = on;
  Apply();
}

void Timer::Apply() {
  // Both setters end here, so they may be called in either order, and an interval of 0 keeps the
  // timer stopped. Starting a running QTimer begins its countdown again: at 1000 ms, enabling it
  // again after 900 ms puts the next tick at 1900 ms.
  if (enabled_ && interval_ > 0)
    timer_.start(interval_);
  else
    timer_.stop();
}

}  // namespace forms
