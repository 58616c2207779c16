// UnInstall: removes an installed dictionary after the running test and a confirmation.
#include <QApplication>

#include "install/uninstall_app.h"
#include "platform/qt_message_sink.h"

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  platform::InstallQtMessageSink();
  install::CUninstallDlg dlg;
  dlg.OnInitDialog();
  return 0;
}
