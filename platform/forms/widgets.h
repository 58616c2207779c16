// The controls of the forms runtime over Qt Widgets: picture buttons (images with normal, hover
// and pressed pictures), panels, text boxes, labels and timers. Events are plain callbacks named
// after the events the forms handle (Click, MouseDown, MouseMove, MouseUp, KeyDown, DblClick), so
// a window's handlers read like the window's design.
//
// Disabling. A picture button or a panel that is disabled keeps its look: the picture is drawn
// as it is, and a panel's children are not greyed. A disabled panel swallows every mouse and key
// event meant for itself or anything inside it.
#ifndef ETOVASK_PLATFORM_FORMS_WIDGETS_H_
#define ETOVASK_PLATFORM_FORMS_WIDGETS_H_

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/forms/events.h"

namespace forms {

// Pictures by resource number, for controls that are given numbers. The program installs the
// loader of its resource bundle; without one every number gives a null picture.
using PictureLoader = std::function<QPixmap(int)>;
void SetPictureLoader(PictureLoader loader);
QPixmap LoadPicture(int number);

// Callbacks shared by the controls. Every one may be empty.
struct ControlEvents {
  Handler click;
  Handler dbl_click;
  MouseHandler mouse_down;
  MouseHandler mouse_move;
  MouseHandler mouse_up;
  KeyDownHandler key_down;
};

// An image that shows one picture at a time, sized to it. The hover and pressed pictures are
// shown by the window's own handlers (which looks apply depends on the program's state), or, with
// auto looks on, on entering, pressing and leaving.
class PictureButton : public QWidget {
 public:
  enum Look { kNormal, kHover, kPressed };
  // What the button shows. A picture without a number (a clip cell, a drawn preview) is a state
  // of its own, so that showing "no picture" can never be taken for "already showing it".
  enum class Content { kNothing, kNumbered, kUnnumbered };

  explicit PictureButton(QWidget* parent = nullptr);

  // The three picture numbers; hover and pressed may be 0 (the button then keeps its picture).
  void SetPictures(int normal, int hover, int pressed);
  // Shows the picture of a look (nothing happens for a look without a picture).
  void ShowLook(Look look);
  // Shows any picture by number; 0 shows none (an empty image), whatever was shown before.
  void ShowPicture(int number);
  // Shows a picture that has no number; a null picture shows none.
  void ShowPixmap(const QPixmap& pixmap);
  void Clear();
  Content content() const { return content_; }
  // The number of the picture shown; 0 unless a numbered picture is shown.
  int picture() const { return content_ == Content::kNumbered ? picture_ : 0; }
  Look look() const { return look_; }
  int normal_picture() const { return normal_; }
  int hover_picture() const { return hover_; }
  int pressed_picture() const { return pressed_; }

  // By default the button takes the size of its picture; a fixed size keeps the given geometry.
  void SetAutoSize(bool on) { auto_size_ = on; }
  void SetAutoLooks(bool on) { auto_looks_ = on; }

  ControlEvents events;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SetPixmap(Content content, const QPixmap& p);

  // Invariant: content_ is kNothing exactly when pixmap_ is null; picture_ means something only
  // while content_ is kNumbered.
  Content content_ = Content::kNothing;
  QPixmap pixmap_;
  int picture_ = 0;
  int normal_ = 0, hover_ = 0, pressed_ = 0;
  Look look_ = kNormal;
  bool auto_size_ = true;
  bool auto_looks_ = false;
  bool pressed_inside_ = false;
};

// A borderless container with an optional background colour and picture (drawn from its top-left
// corner), an optional paint hook drawn over the picture, and input blocking.
class Panel : public QWidget {
 public:
  explicit Panel(QWidget* parent = nullptr);

  void SetBackColor(const QColor& c);
  void SetPicture(int number);
  void SetPixmap(const QPixmap& p);
  int picture() const { return picture_; }
  const QPixmap& pixmap() const { return pixmap_; }

  // Blocks (false) or restores (true) input to the panel and everything inside, without greying.
  void SetInputEnabled(bool enabled);
  bool input_enabled() const { return input_enabled_; }

  ControlEvents events;
  std::function<void(QPainter&)> paint;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QPixmap pixmap_;
  int picture_ = 0;
  QColor back_;
  bool input_enabled_ = true;
  bool pressed_inside_ = false;
};

// True when `w` or one of its ancestors is a panel whose input is blocked.
bool InputBlocked(const QWidget* w);

// A single-line text box with design colours; KeyDown gets virtual-key codes.
class TextBox : public QLineEdit {
 public:
  explicit TextBox(QWidget* parent = nullptr);
  void SetBackColor(const QColor& c);
  void SetForeColor(const QColor& c);
  QColor back_color() const;

  ControlEvents events;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
};

class Label : public QLabel {
 public:
  explicit Label(QWidget* parent = nullptr);
  void SetColors(const QColor& fore, const QColor& back);
};

// A timer whose interval and enabled state are set like the forms' timers; an interval of 0
// stops it.
class Timer {
 public:
  Timer();
  void SetInterval(int ms);
  void SetEnabled(bool on);
  bool enabled() const { return enabled_; }
  int interval() const { return interval_; }
  Handler tick;

 private:
  void Apply();
  QTimer timer_;
  int interval_ = 0;
  bool enabled_ = false;
};

}  // namespace forms

#endif  // ETOVASK_PLATFORM_FORMS_WIDGETS_H_
