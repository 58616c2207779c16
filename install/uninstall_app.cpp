#include "install/uninstall_app.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "install/install_folder.h"
#include "install/installer_lock.h"
#include "install/install_layout.h"
#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "install/start_menu.h"
#include "platform/messages.h"
#include "platform/named_lock.h"
#include "platform/text.h"
#include "search/product_registry.h"

namespace install {
namespace {

int Tell(uint32_t id, unsigned type) {
  return ShowMessage(StringTable::kUninstall, id, uninstall_ids::kTitle, type);
}

// What failed or was refused, for the administrator at the terminal.
void Report(const std::string& line) { std::fprintf(stderr, "UnInstall: %s\n", line.c_str()); }

}  // namespace

CUninstallDlg::Result CUninstallDlg::OnInitDialog() {
  // Only the superuser can remove what setup installed; anyone else would fail every deletion.
  if (!IsAdministrator()) {
    Tell(uninstall_ids::kNotAdministrator, platform::MB_OK);
    return kCancel;
  }
  // Held from here to the end of the run, the confirmation included: a setup started meanwhile
  // stops before it changes anything, and one running already stops this run.
  std::string why, holder;
  switch (InstallerLock::Acquire(kUninstallProgram, &lock_, &why, &holder)) {
    case InstallerLock::kHeld:
      break;
    case InstallerLock::kBusy:
      Report(why + "; nothing was changed");
      platform::ShowMessageBox(platform::Format(LoadToolString(StringTable::kUninstall,
                                                     uninstall_ids::kToolRunning),
                                      {platform::Utf8ToUtf16(holder.empty() ? "setup" : holder)}),
                     LoadToolString(StringTable::kUninstall, uninstall_ids::kTitle),
                     platform::MB_OK);
      return kCancel;
    case InstallerLock::kRefused:
      Report(why + "; nothing was changed");
      platform::ShowMessageBox(
          platform::Format(LoadToolString(StringTable::kUninstall, uninstall_ids::kLockRefused),
                           {platform::Utf8ToUtf16(why)}),
          LoadToolString(StringTable::kUninstall, uninstall_ids::kTitle), platform::MB_OK);
      return kCancel;
  }
  for (const char* name : {kMainProgramLockName, kServerEventName}) {
    if (platform::NamedLock::Exists(name)) {
      // The lock folder is one every user may write, so a user can hold the name too; the
      // administrator learns which file to look at.
      Report(platform::LockFilePath(name) + ": is held: " +
             (std::string_view(name) == kServerEventName ? "the dictionary server" : "eTovask") +
             " runs, or some process holds that file; nothing was changed");
      Tell(uninstall_ids::kRunning, platform::MB_OK);
      return kCancel;
    }
  }
  if (Tell(uninstall_ids::kConfirm, platform::MB_YESNO) != platform::IDYES) return kCancel;
  OnOK();
  return kOk;
}

void CUninstallDlg::OnOK() {
  std::string folder;
  velsearch::ReadRootPath(&folder);
  if (folder.empty()) {
    // A reinstall that setup did not finish, with no install left in force: what it left goes.
    std::vector<std::string> told;
    FinishInterruptedReinstall("", false, nullptr, &told);
    for (const std::string& line : told) Report(line);
    Tell(uninstall_ids::kNotInstalled, platform::MB_OK);
    return;
  }
  // Stored by an earlier setup, it may be spelt with "." or "//" parts; it is used plainly.
  folder = PlainFolder(folder);
  // Before anything runs or goes; setup checks an earlier install it replaces the same way.
  InstalledFileList list;
  std::string why;
  Fd dir;
  const InstalledFolder state = CheckInstalledFolder(folder, &dir, &list, &why);
  if (state == InstalledFolder::kEmpty) {
    Report(why + "; the removal is finished now");
    int error = 0;
    switch (RemoveInstallFolder(folder, dir.get(), &error)) {
      case FolderRemoval::kMountPoint:
        Report(PlainPath(folder) + ": kept: it is a mount point (the root of a file system of its "
               "own), which cannot be removed");
        break;
      case FolderRemoval::kRemoved:
      case FolderRemoval::kGone:
        break;
      case FolderRemoval::kHoldsFiles:
      case FolderRemoval::kFailed:
        Report(PlainPath(folder) + ": not deleted: " + std::strerror(error));
        break;
    }
  }
  if (state == InstalledFolder::kUnsafe) {
    Report("install folder " + folder + " refused: " + why);
    Tell(uninstall_ids::kUnsafeFolder, platform::MB_OK);
    return;
  }
  if (state == InstalledFolder::kNoList) {
    Report(why);
    Tell(uninstall_ids::kNoFileList, platform::MB_OK);
    return;
  }
  // From here every step's result counts. A run that could not finish leaves RootPath (and the
  // list of files) in place, so the next run finishes the rest; what an earlier run removed
  // already is no failure.
  bool complete = true;
  // A reinstall into another folder that setup did not finish (it was killed, or could not
  // remove an install): the install RootPath does not name goes first, and counts as a step.
  {
    std::vector<std::string> told;
    if (!FinishInterruptedReinstall(folder, false, nullptr, &told)) complete = false;
    for (const std::string& line : told) Report(line);
  }
  const bool present = state == InstalledFolder::kReady;
  for (const char* control : kUninstallControls) {
    if (present && InstalledFileExists(dir.get(), control) && !UnregisterControl(folder, control)) {
      complete = false;
    }
    // A registration must not outlive its library, even when regsvr32 could not remove it.
    RemoveRegistrationsOf(folder + control);
  }
  if (present && !DeleteListedFiles(dir.get(), folder, list, kFileListName)) complete = false;
  // An earlier install's folder that setup kept for this one goes with it once it is empty.
  if (complete) RemoveKeptEarlierFolder(folder);
  std::vector<std::string> failures;
  if (!RemoveStartMenuEntries(&failures)) return;
  for (const std::string& f : failures) {
    Report(f);
    complete = false;
  }
  if (!velsearch::RemoveImageKey(&why)) {
    Report(why);
    complete = false;
  }
  if (!velsearch::RemoveRunValue("reg services", &why)) {
    Report(why);
    complete = false;
  }
  if (!complete) {
    // The installed UnInstall may be gone with the install folder; the medium's one finishes.
    struct stat st {};
    const bool folder_gone = ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
    Report("RootPath stays " + folder + ", so that UnInstall can be run again to finish" +
           (folder_gone ? " (the install medium's UnInstall: the install folder is gone)" : ""));
    Tell(uninstall_ids::kDoneWithFailures, platform::MB_OK);
    return;
  }
  if (!velsearch::WriteRootPath("", &why)) {
    Report(why);
    Tell(uninstall_ids::kDoneWithFailures, platform::MB_OK);
    return;
  }
  ShowMessage(StringTable::kUninstall, uninstall_ids::kDone, uninstall_ids::kDoneCaption,
              platform::MB_OK);
}

bool RemoveStartMenuEntries(std::vector<std::string>* failures) {
  std::string menu, why;
  if (!LookupStartMenu(&menu)) {
    Tell(uninstall_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  StartMenuFolder folder;
  if (!folder.Open(menu, false, &why)) {
    Report("the Start-menu folder is refused: " + why);
    Tell(uninstall_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  folder.RemoveEntries(failures);
  // Somebody else's folder under the product's name goes on showing in the menu; only an
  // administrator can tell what it is. RootPath stays while it is there (the run counts as not
  // complete), so the next run looks again.
  for (const StartMenuFolder::Refusal& r : folder.refused()) {
    failures->push_back(StartMenuFolder::LeftAsItIs(r) +
                        ": remove it (it shows in the menu under the product's name), then run "
                        "UnInstall again");
  }
  return true;
}

bool UnregisterControl(const std::string& folder, const std::string& file) {
  return RunRegsvr32(folder, file, true) == RegistrationRun::kSucceeded;
}

}  // namespace install
