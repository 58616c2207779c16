// Qt's own texts (the standard buttons of message boxes, the context menus of text boxes) in the
// language of the program's string table, from the translations Qt ships.
#ifndef ETOVASK_PLATFORM_QT_TRANSLATIONS_H_
#define ETOVASK_PLATFORM_QT_TRANSLATIONS_H_

#include "platform/string_table.h"

namespace platform {

// Replaces the Qt translation installed by an earlier call with the one for `lang`: 1028
// Traditional Chinese (zh_TW), 2052 Simplified Chinese (zh_CN); any other language keeps Qt's
// English. False when the translation file cannot be loaded (Qt's texts stay English). Call after
// the QApplication exists.
bool InstallQtTranslations(LangId lang);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_QT_TRANSLATIONS_H_
