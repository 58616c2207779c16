// setup: installs the dictionary as a network client from the folder it is started from.
#include <QApplication>
#include <QTimer>

#include "install/qt_setup_ui.h"
#include "platform/qt_message_sink.h"
#include "platform/qt_translations.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  platform::InstallQtMessageSink();
  // The boxes' standard buttons in the user's language; English ones when Qt's file is missing.
  platform::InstallQtTranslations(platform::UiLanguage());
  install::QtSystemServices services;
  install::SetSystemServices(&services);

  install::QtSetupUi ui([] { QCoreApplication::exit(0); });
  install::CSetupApp app(&ui, install::System().ProgramFolder());
  if (!app.InitInstance()) return 0;

  // The copy runs one step whenever the event queue is empty, as an idle handler would.
  QTimer idle;
  idle.setInterval(0);
  long count = 0;
  QObject::connect(&idle, &QTimer::timeout, [&] {
    // A question on screen (Esc in the progress window) holds the copy until it is answered.
    if (QApplication::activeModalWidget() != nullptr) return;
    app.OnIdle(count++);
    if (app.finished()) {
      idle.stop();
      QCoreApplication::exit(0);
    }
  });
  idle.start();
  const int rc = qapp.exec();
  install::SetSystemServices(nullptr);
  return rc;
}
