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
  QMessageBox box(IconOf(r.type), ToQString(r.caption), ToQString(r.text), QMessageBox::NoButton,
                  QApplication::activeWindow());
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
  switch (box.exec()) {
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
