#include "platform/forms/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "platform/forms/widgets.h"

namespace forms {

Form::Form(QWidget* owner, bool borderless) : QDialog(owner) {
  Qt::WindowFlags flags = owner != nullptr ? Qt::Dialog : Qt::Window;
  if (borderless) flags |= Qt::FramelessWindowHint;
  setWindowFlags(flags);
  setMouseTracking(true);
  setSizeGripEnabled(false);
  focus_connection_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged,
                                       [this](QWindow*) { OnFocusWindowChanged(); });
}

Form::~Form() { QObject::disconnect(focus_connection_); }

void Form::SetBackColor(const QColor& c) {
  back_ = c;
  update();
}

void Form::SetPicture(int number) { SetPixmap(LoadPicture(number)); }

void Form::SetPixmap(const QPixmap& p) {
  pixmap_ = p;
  update();
}

void Form::ShowModal() {
  if (unloading_) return;
  setModal(true);
  exec();
}

void Form::ShowModeless() {
  if (unloading_) return;
  setModal(false);
  show();
  raise();
  RaiseOwnedForms();
  activateWindow();
}

void Form::setVisible(bool visible) {
  const bool had_keys = !visible && isVisible() && windowHandle() != nullptr &&
                        (QGuiApplication::focusWindow() == windowHandle() || used_since_focus_moved_);
  if (!visible) used_since_focus_moved_ = false;
  QDialog::setVisible(visible);
  if (had_keys) ReturnKeysToOwner();
}

bool Form::eventFilter(QObject* watched, QEvent* e) {
  // A press on a window that lacks the keyboard asks the X server to give it the keyboard, which
  // comes only after the events already queued: a quick click that hides the form is handled
  // before. A key reaches a window that lacks the keyboard only while the focus is nowhere.
  if (watched == windowHandle() && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::KeyPress) &&
      QGuiApplication::focusWindow() != windowHandle()) {
    used_since_focus_moved_ = true;
  }
  return QDialog::eventFilter(watched, e);
}

void Form::ReturnKeysToOwner() {
  for (QWidget* owner = parentWidget(); owner != nullptr; owner = owner->parentWidget()) {
    owner = owner->window();
    if (owner->isVisible()) {
      owner->activateWindow();
      return;
    }
  }
}

void Form::RaiseOwnedForms() {
  for (QObject* child : children()) {
    auto* owned = qobject_cast<QWidget*>(child);
    if (owned == nullptr || !owned->isWindow() || !owned->isVisible()) continue;
    Form* form = dynamic_cast<Form*>(owned);
    if (form == nullptr) continue;
    form->raise();
    form->RaiseOwnedForms();
  }
}

void Form::CenterOnScreen() {
  QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return;
  const QRect g = s->geometry();
  move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
}

void Form::Unload() {
  if (unloading_) return;
  unloading_ = true;
  QObject::disconnect(focus_connection_);
  hide();  // ends a modal show
  if (unload) unload();
  deleteLater();
}

void Form::OnFocusWindowChanged() {
  // The keyboard has arrived here, or the user has taken it elsewhere.
  used_since_focus_moved_ = false;
  if (!isVisible() || unloading_) return;
  QWindow* focus = QGuiApplication::focusWindow();
  if (focus == nullptr) return;
  if (focus == windowHandle()) {
    active_since_shown_ = true;
    return;
  }
  if (!active_since_shown_ || !deactivate) return;
  // Only another form of the program counts; our own message boxes and menus do not.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowHandle() != focus) continue;
    if (w != this && dynamic_cast<Form*>(w) != nullptr) {
      active_since_shown_ = false;
      deactivate();
    }
    return;
  }
}

void Form::showEvent(QShowEvent* e) {
  active_since_shown_ = false;
  used_since_focus_moved_ = false;
  // The native window may be new at each showing; installing twice keeps one filter.
  if (windowHandle() != nullptr) windowHandle()->installEventFilter(this);
  QDialog::showEvent(e);
}

void Form::changeEvent(QEvent* e) {
  // Without a window manager nothing else keeps owned forms above a form that comes forward.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) RaiseOwnedForms();
  QDialog::changeEvent(e);
}

void Form::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (back_.isValid()) p.fillRect(rect(), back_);
  if (!pixmap_.isNull()) p.drawPixmap(0, 0, pixmap_);
  if (paint) paint(p);
}

void Form::mouseMoveEvent(QMouseEvent* e) {
  if (mouse_move) mouse_move(MouseArgsOf(*e));
}

void Form::mousePressEvent(QMouseEvent* e) {
  if (mouse_down) mouse_down(MouseArgsOf(*e));
}

void Form::mouseReleaseEvent(QMouseEvent* e) {
  if (mouse_up) mouse_up(MouseArgsOf(*e));
}

void Form::keyPressEvent(QKeyEvent* e) {
  if (key_down) {
    int code = VirtualKey(*e);
    if (code != 0) {
      key_down(code, ShiftState(*e));
      return;  // Escape and Enter belong to the form's own handler, not to QDialog
    }
  }
  QDialog::keyPressEvent(e);
}

void Form::closeEvent(QCloseEvent* e) {
  // Closing from outside (the window manager) unloads like the forms' own close.
  e->ignore();
  Unload();
}

void Form::reject() {
  // QDialog's Escape handling would hide the form behind the program's back; the forms decide.
  if (!key_down) QDialog::reject();
}

}  // namespace forms
