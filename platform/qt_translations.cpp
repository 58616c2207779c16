/*
 * Swaps the process's Qt translator for a language; the old one is removed and deleted before the
 * new file is tried, so a failed load leaves none installed.
 */
#include "platform/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace platform {

bool InstallQtTranslations(LangId lang) {
  // One translator per process, owned by the application; a later call swaps its contents.
  static QPointer<QTranslator> installed;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // QPointer turns null when the application deletes its child translator, so a dangling pointer
  // is never removed here.
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed.data();
  }
  const char* name = lang == kLangZhTw ? "zh_TW" : lang == kLangZhCn ? "zh_CN" : nullptr;
  if (name == nullptr) return true;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_") + QLatin1String(name),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace platform
