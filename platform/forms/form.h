// A window of the program: borderless or framed, with a background colour and picture, shown
// modally (the call returns when the form is hidden or unloaded) or modeless.
//
// Window kinds. A form without an owner is a top-level window with a task-bar button (the main
// window). A form with an owner is a dialog window transient for the owner's window: it has no
// task-bar button, goes with its owner, and stays above it. A window manager keeps transient
// windows above their owners; without one, a form raises its visible owned forms whenever it is
// shown modeless or becomes active, so that they stay reachable.
//
// A form that goes while it has the keyboard hands it back to the form it returns to, its nearest
// visible owner. A window manager does that for its windows; without one the X server gives the
// keyboard to the root window, where keys reach a window only while the pointer lies over it.
// It counts as having the keyboard also when the user pressed a button or a key in it since the
// program's focus last moved: the press asked for the keyboard, which the X server has not yet
// handed over when a quick click hides the form (its own Esc button), and a key reaching it
// while the focus is nowhere comes from a user working in it. A form the user left for another
// window since then, whether the program's or another program's, leaves the keyboard there.
//
// Deactivate fires only when the form has been the active window since it was last shown and
// another form of the program then becomes active; a message box the form shows itself does not
// deactivate it. An activation that was on its way before the form showed (the click that opened
// it also activates the window it landed on) is therefore not taken for the user leaving it.
// Unload never deletes the form inside the handler that asked for it: the object goes at the next
// turn of the event loop.
#ifndef ETOVASK_PLATFORM_FORMS_FORM_H_
#define ETOVASK_PLATFORM_FORMS_FORM_H_

#include <QDialog>
#include <QPixmap>
#include <functional>

#include "platform/forms/events.h"

namespace forms {

class Form : public QDialog {
 public:
  // `owner` may be null (a window of its own). A borderless form has no title bar.
  explicit Form(QWidget* owner = nullptr, bool borderless = true);
  ~Form() override;

  void SetBackColor(const QColor& c);
  void SetPicture(int number);
  void SetPixmap(const QPixmap& p);

  // Shows the form and waits until it is hidden or unloaded.
  void ShowModal();
  void ShowModeless();
  // Centres the form on its screen.
  void CenterOnScreen();
  // Hides the form, runs `unload` and schedules the object's deletion. Safe from any handler.
  void Unload();
  bool unloading() const { return unloading_; }

  void setVisible(bool visible) override;

  Handler deactivate;
  Handler unload;
  MouseHandler mouse_move;
  MouseHandler mouse_down;
  MouseHandler mouse_up;
  KeyDownHandler key_down;
  std::function<void(QPainter&)> paint;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  // Watches the form's own native window for the presses and keys that reach it.
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void OnFocusWindowChanged();
  // Raises the visible forms this form owns above it (and theirs above them).
  void RaiseOwnedForms();
  // Gives the keyboard to the nearest visible window above this form in the chain of owners.
  void ReturnKeysToOwner();

  QPixmap pixmap_;
  QColor back_;
  bool unloading_ = false;
  // The form has been the active window since it was last shown.
  bool active_since_shown_ = false;
  // A button or key was pressed in the form while another window, or none, had the program's
  // focus, and the focus has not moved since.
  bool used_since_focus_moved_ = false;
  QMetaObject::Connection focus_connection_;
};

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_FORM_H_
