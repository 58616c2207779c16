// UnInstall: removes an installed dictionary after the running test and a confirmation.
#include <QApplication>

#include "install/uninstall_app.h"
#include "platform/qt_message_sink.h"
#include "platform/qt_translations.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  platform::InstallQtMessageSink();
  // The boxes' standard buttons in the user's language; English ones when Qt's file is missing.
  platform::InstallQtTranslations(platform::UiLanguage());
  install::CUninstallDlg dlg;
  dlg.OnInitDialog();
  return 0;
}
