#include "platform/qt_message_sink.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace platform {

namespace {

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QMessageBox::Icon IconOf(unsigned type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

int ShowQtMessageBox(const MessageRequest& r) {
  // A box belongs to the window that raised it: without a window manager the active window may
  // be another one, and the box would then stand over (and block) the wrong form.
  QWidget* owner = r.owner != nullptr ? static_cast<QWidget*>(const_cast<void*>(r.owner))
                                      : QApplication::activeWindow();
  QMessageBox box(IconOf(r.type), ToQString(r.caption), ToQString(r.text), QMessageBox::NoButton, owner);
  switch (r.type & 0xF) {
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  const int answer = box.exec();
  // The window the box belonged to takes the keyboard back: without a window manager the X server
  // would leave it on the root window, where keys reach only a window under the pointer.
  if (owner != nullptr && owner->window()->isVisible()) owner->window()->activateWindow();
  switch (answer) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Ok: return IDOK;
    default:
      // Closed by the window manager: what Escape would answer.
      return (r.type & 0xF) == MB_OKCANCEL ? IDCANCEL : (r.type & 0xF) == MB_YESNO ? IDNO : IDOK;
  }
}

void InstallQtMessageSink() { SetMessageSink(&ShowQtMessageBox); }

}  // namespace platform
