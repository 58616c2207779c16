// A window of the program: borderless or framed, with a background colour and picture, shown
// modally (the call returns when the form is hidden or unloaded) or modeless, optionally owned
// by another form (it then stays above its owner and goes with it).
//
// Deactivate fires only when another form of the program becomes the active window; a message
// box the form shows itself does not deactivate it. Unload never deletes the form inside the
// handler that asked for it: the object goes at the next turn of the event loop.
#ifndef ETOVASK_PLATFORM_FORMS_FORM_H_
#define ETOVASK_PLATFORM_FORMS_FORM_H_

#include <QDialog>
#include <QPixmap>
#include <functional>

#include "platform/forms/events.h"

namespace forms {

class Form : public QDialog {
 public:
  // `owner` may be null. A borderless form has no title bar and no task-bar button.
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

  Handler deactivate;
  Handler unload;
  MouseHandler mouse_move;
  MouseHandler mouse_down;
  KeyDownHandler key_down;
  std::function<void(QPainter&)> paint;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void OnFocusWindowChanged();

  QPixmap pixmap_;
  QColor back_;
  bool unloading_ = false;
  QMetaObject::Connection focus_connection_;
};

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_FORM_H_
