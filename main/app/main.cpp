// eTovask: the dictionary's main program. Creates the controls by ProgID from the registry
// store, marks itself running with the named lock, and shows the main window.
//
// The dictionary folder handed to the search control is the program folder, unless
// --data=FOLDER (or a folder given as the first plain argument) or the environment variable
// ETOVASK_DATA names another; the command line wins.
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <cstdio>
#include <memory>

#include "main/app/control_set.h"
#include "main/app/main_window.h"
#include "platform/forms/fonts.h"
#include "platform/messages.h"
#include "platform/named_lock.h"
#include "platform/qt_message_sink.h"
#include "platform/qt_translations.h"
#include "platform/string_table.h"
#include "resources/strings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallQtMessageSink();
  resources::RegisterMainStrings();
  platform::SetUiLanguage(platform::kLangZhTw);
  // Without the translation the boxes still work, with English buttons.
  if (!platform::InstallQtTranslations(platform::UiLanguage()))
    std::fprintf(stderr, "eTovask: Qt's translation for the program's language is not installed\n");
  forms::InstallFontSubstitutes();

  // Marks the program as running for the uninstaller; held until the process ends.
  std::unique_ptr<platform::NamedLock> running = platform::NamedLock::Hold("eTovask Dictionary");

  const QString program_folder = QCoreApplication::applicationDirPath();
  QString data = qEnvironmentVariable("ETOVASK_DATA");
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a.startsWith(QStringLiteral("--data=")))
      data = a.mid(7);
    else if (!a.startsWith(QStringLiteral("-")))
      data = a;
  }
  if (data.isEmpty()) data = program_folder;

  std::string error;
  std::unique_ptr<mainapp::ControlSet> controls = mainapp::ControlSet::Create(&error);
  if (controls == nullptr) {
    // Without its controls the program cannot start: the same answer as a failed Initial.
    std::fprintf(stderr, "eTovask: %s\n", error.c_str());
    platform::ShowMessageBox(platform::LoadString(160), platform::LoadString(101), platform::MB_OK);
    return 1;
  }

  mainapp::StartOptions options;
  options.program_folder = QDir::cleanPath(program_folder).toStdString();
  options.dictionary_folder = QDir::cleanPath(data).toStdString();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    options.screen_width = screen->geometry().width();
    options.screen_height = screen->geometry().height();
  }

  // The window unloads itself (and the event loop deletes it) when the closing picture has
  // scrolled away.
  QPointer<mainapp::MainWindow> window = new mainapp::MainWindow(controls->hosted(), options);
  controls->Attach(window);
  const std::function<void()> unload_dialogs = window->unload;
  mainapp::ControlSet* set = controls.get();
  window->unload = [set, unload_dialogs, &app] {
    if (unload_dialogs) unload_dialogs();
    set->Attach(nullptr);
    app.quit();
  };
  // The window shows only once the start has succeeded; a failed one leaves message 160 alone.
  int rc = 1;
  if (window->Start()) rc = app.exec();
  controls->Attach(nullptr);
  delete window.data();  // before the controls whose widgets it holds
  return rc;
}
