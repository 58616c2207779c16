// Helpers of the window tests that drive the program with real events.
#ifndef ETOVASK_TESTS_MAIN_GUI_TEST_SUPPORT_H_
#define ETOVASK_TESTS_MAIN_GUI_TEST_SUPPORT_H_

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace guitest {

// Runs `inside` with the modal form once one shows, from inside its event loop: the click that
// opens a modal form does not return until the form closes. A modal form that is already up when
// the wait starts (`other_than`) does not count.
inline void WhenModal(std::function<void(QWidget*)> inside, const QWidget* other_than = nullptr) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, inside, other_than] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == other_than || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    inside(modal);
  });
  poll->start();
}

// The colour of the pixel at `p` of `w` as the screen shows it now: what was painted and flushed,
// not what the widget would paint if asked.
inline QColor OnScreen(QWidget* w, QPoint p) {
  const QPoint at = w->mapTo(w->window(), p);
  const QImage img = w->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), 1, 1).toImage();
  return img.isNull() ? QColor() : QColor(img.pixel(0, 0));
}

// The named control of a window, as its design names it.
template <typename T = QWidget>
T* Control(const QWidget* window, const char* name) {
  return window->findChild<T*>(QLatin1String(name));
}

}  // namespace guitest

#endif  // ETOVASK_TESTS_MAIN_GUI_TEST_SUPPORT_H_
