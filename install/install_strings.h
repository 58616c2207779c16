// The string tables of the two installer tools, each in Traditional Chinese (1028), English
// (1033) and Simplified Chinese (2052). They are kept apart from the process-wide tables because
// UnInstall needs both: its own messages and the installer's names of the Start-menu entries,
// which share numbers.
#ifndef ETOVASK_INSTALL_INSTALL_STRINGS_H_
#define ETOVASK_INSTALL_INSTALL_STRINGS_H_

#include <cstdint>
#include <string>

#include "platform/string_table.h"

namespace install {

enum class StringTable { kSetup, kUninstall };

// The text of `id` in `lang`; a text missing there comes from the English table, then from any
// table that has it, so a message never shows empty. "" when no table holds the id.
std::u16string LoadToolString(StringTable table, platform::LangId lang, uint32_t id);
// The same in the user's language (platform::UiLanguage()).
std::u16string LoadToolString(StringTable table, uint32_t id);
// True when exactly `lang` holds the id (tests of the tables).
bool ToolStringPresent(StringTable table, platform::LangId lang, uint32_t id);

// Installer string numbers.
namespace setup_ids {
constexpr uint32_t kNotAdministrator = 1;
constexpr uint32_t kProductName = 2;
constexpr uint32_t kReinstall = 3;
constexpr uint32_t kExit = 4;
constexpr uint32_t kInitFailed = 5;
constexpr uint32_t kColorDepth = 6;
constexpr uint32_t kScreenSize = 7;
constexpr uint32_t kRestart = 8;
constexpr uint32_t kCopyFailed = 12;
constexpr uint32_t kUninstallLink = 13;
constexpr uint32_t kConfigurationLink = 14;
constexpr uint32_t kNoStartMenu = 15;
constexpr uint32_t kServerLink = 16;
constexpr uint32_t kServerUninstallLink = 17;
constexpr uint32_t kDiskScarce = 18;
constexpr uint32_t kNoUserName = 20;
constexpr uint32_t kImproperPath = 24;
constexpr uint32_t kBadDrive = 25;
constexpr uint32_t kNoPath = 26;
constexpr uint32_t kNoServerAddress = 29;
// The comment of the uninstaller's menu entry: how an administrator runs it (%s: its path).
constexpr uint32_t kUninstallHint = 30;
// The install ended, but a finishing step failed (named on the terminal).
constexpr uint32_t kNotCompleted = 31;
// UnInstall holds the lock the two tools share; setup changed nothing.
constexpr uint32_t kUninstallRunning = 32;
// The medium is refused (%s the medium, %s the reason, %s the medium again).
constexpr uint32_t kMediumRefused = 33;
// A file on the medium is refused (%s: the file and the reason); setup changed nothing.
constexpr uint32_t kMediumFileRefused = 34;
// The lock the two tools share cannot be taken (%s: the lock's folder or file and the reason).
constexpr uint32_t kLockRefused = 35;
}  // namespace setup_ids

// Uninstaller string numbers.
namespace uninstall_ids {
constexpr uint32_t kConfirm = 1;
constexpr uint32_t kTitle = 2;
constexpr uint32_t kRunning = 3;
constexpr uint32_t kNotInstalled = 4;
constexpr uint32_t kNoStartMenu = 5;
constexpr uint32_t kDoneCaption = 6;
constexpr uint32_t kDone = 10;
constexpr uint32_t kNotAdministrator = 11;
constexpr uint32_t kUnsafeFolder = 12;
constexpr uint32_t kNoFileList = 13;
constexpr uint32_t kDoneWithFailures = 14;
// setup or another UnInstall holds the lock the two tools share (%s: which).
constexpr uint32_t kToolRunning = 15;
// The shared lock cannot be taken (the reason is on the terminal).
constexpr uint32_t kNoLock = 16;
// The same, naming the lock's folder or file and the reason (%s).
constexpr uint32_t kLockRefused = 17;
}  // namespace uninstall_ids

}  // namespace install

#endif  // ETOVASK_INSTALL_INSTALL_STRINGS_H_
