#include "install/setup_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "install/install_folder.h"
#include "install/install_medium.h"
#include "install/installer_lock.h"
#include "install/install_layout.h"
#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "install/setup_checks.h"
#include "install/start_menu.h"
#include "install/system_services.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "search/product_registry.h"

namespace install {
namespace {

int Ask(uint32_t id, unsigned type) {
  return ShowMessage(StringTable::kSetup, id, setup_ids::kProductName, type);
}

// A refusal or a failed step, named with its reason for the administrator at the terminal.
void Tell(const std::string& line) { std::fprintf(stderr, "setup: %s\n", line.c_str()); }

// Both name the same folder: the same text, or the same folder reached another way.
bool SameFolder(const std::string& a, const std::string& b) {
  if (WithTrailingSlash(a) == WithTrailingSlash(b)) return true;
  const Fd fa = OpenFolderNoFollow(a), fb = OpenFolderNoFollow(b);
  struct stat sa {}, sb {};
  return fa.valid() && fb.valid() && ::fstat(fa.get(), &sa) == 0 && ::fstat(fb.get(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

CSetupApp::CSetupApp(SetupUi* ui, std::string program_folder)
    : ui_(ui), m_strSourceFolder(WithTrailingSlash(std::move(program_folder))) {}

bool CSetupApp::CheckColorDepth() {
  if (System().ScreenDepth() > 14) return true;
  Ask(setup_ids::kColorDepth, platform::MB_OK | platform::MB_ICONWARNING);
  return false;
}

bool CSetupApp::CheckScreenSize() {
  if (System().ScreenWidth() >= 800 && System().ScreenHeight() >= 600) return true;
  Ask(setup_ids::kScreenSize, platform::MB_OK);
  return false;
}

bool CSetupApp::InitInstance() {
  m_bCopying = false;
  // Held from here to the end of the run. Another setup running ends this one without a box, as
  // a second installer always has; UnInstall running is said in a box too. The terminal says
  // which program holds the lock.
  std::string why, holder;
  switch (InstallerLock::Acquire(kSetupProgram, &m_hInstallMutex, &why, &holder)) {
    case InstallerLock::kHeld:
      break;
    case InstallerLock::kBusy:
      Tell(why);
      if (holder == kUninstallProgram) Ask(setup_ids::kUninstallRunning, platform::MB_OK);
      return false;
    case InstallerLock::kRefused:
      Tell(why);
      return false;
  }
  if (!IsAdministrator()) {
    Ask(setup_ids::kNotAdministrator, platform::MB_OK);
    return false;
  }
  // Before anything is written: root is to copy programs from the medium and run one of them.
  if (!OpenMedium()) return false;
  // A source on it that would be refused is refused now, before anything is written (the
  // product key included), not after the dialogs.
  if (!CheckCopySources(m_medium)) {
    Ask(setup_ids::kInitFailed, platform::MB_OK);
    return false;
  }
  if (!velsearch::OpenProductKey()) return false;
  if (!CheckColorDepth() || !CheckScreenSize()) return false;

  m_strRootPath.clear();
  velsearch::ReadRootPath(&m_strRootPath);
  if (!m_strRootPath.empty()) {
    while (Ask(setup_ids::kReinstall, platform::MB_YESNO) != platform::IDYES) {
      if (Ask(setup_ids::kExit, platform::MB_YESNO) == platform::IDYES) return false;
    }
  }
  if (!ui_->RunUserInfoDialog(this)) return false;
  std::string path;
  if (!ui_->RunInstallPathDialog(this, &path)) return false;
  // Used and stored plainly: "/opt/T/." and "/opt//T" are "/opt/T/".
  m_strInstallFolder = PlainFolder(path);

  // A medium without the dictionary's key would install a client that shows no picture.
  if (!ReadMediumImageKey(m_medium, &m_strImageKey, &why)) {
    Tell(why);
    Ask(setup_ids::kInitFailed, platform::MB_OK);
    return false;
  }
  if (!m_copier.InitByRole(m_medium, m_strInstallFolder, 200, kRoleClient)) {
    Ask(setup_ids::kInitFailed, platform::MB_OK);
    return false;
  }
  m_bCopying = true;
  if (!ui_->CreateProgressWindow(this)) {
    m_bCopying = false;
    return false;
  }
  return true;
}

bool CSetupApp::OnIdle(long) {
  if (!m_bCopying || m_bFinished) return true;
  const int result = m_copier.Step();
  if (result == CFileCopier::kStepMore) {
    ui_->SetProgress(m_copier.Progress(200));
    return true;
  }
  // The boxes below run a nested message loop that keeps calling this handler; the copy is over
  // and must not be stepped (or finished) a second time.
  m_bCopying = false;
  if (result == CFileCopier::kStepDone) {
    FinishClientInstall();
  } else {
    Ask(setup_ids::kCopyFailed, platform::MB_OK);
    End();
  }
  return true;
}

bool CSetupApp::OpenMedium() {
  std::string why;
  if (InstallMedium::Open(m_strSourceFolder, &m_medium, &why)) return true;
  Tell("the install medium " + m_strSourceFolder + " is refused: " + why);
  const std::u16string medium = platform::Utf8ToUtf16(PlainPath(m_strSourceFolder));
  platform::ShowMessageBox(
      platform::Format(LoadToolString(StringTable::kSetup, setup_ids::kMediumRefused),
                       {medium, platform::Utf8ToUtf16(why), medium}),
      LoadToolString(StringTable::kSetup, setup_ids::kProductName),
      platform::MB_OK | platform::MB_ICONWARNING);
  return false;
}

void CSetupApp::OnProgressWindowClosed() {
  if (m_bCopying) m_copier.Cancel();
  m_bCopying = false;
  m_bFinished = true;
  // Nothing changes after this: the run is over, and UnInstall may begin.
  m_hInstallMutex.reset();
}

void CSetupApp::End() {
  m_bCopying = false;
  m_bFinished = true;
  ui_->DestroyProgressWindow();
  m_hInstallMutex.reset();
}

std::string CSetupApp::EarlierInstallElsewhere() const {
  // Stored by an earlier setup, RootPath may be spelt with "." or "//" parts.
  const std::string earlier = PlainFolder(m_strRootPath);
  if (earlier.empty() || SameFolder(earlier, m_strInstallFolder)) return std::string();
  return earlier;
}

void CSetupApp::FinishClientInstall() {
  bool complete = true;
  auto failed = [&complete](const std::string& what) {
    Tell(what);
    complete = false;
  };
  InstallFolderHook(m_strSourceFolder, m_strInstallFolder);
  const std::string earlier = EarlierInstallElsewhere();
  // The steps run in two halves. The first changes nothing the earlier install relies on but
  // the control registrations, which are put back when it fails; the second (the menu entries,
  // then RootPath) makes this install the one in force. So with an earlier install in another
  // folder, a failure in the first half leaves that one in force as it was.
  // A run that fails has said why on the terminal.
  for (const char* control : kSetupControls) {
    if (!RegisterControl(m_strInstallFolder, control)) complete = false;
  }
  StartMenuFolder menu;
  if (!OpenStartMenu(&menu)) {
    End();
    return;
  }
  if (!WriteUserInfo(m_strInstallFolder, m_strLogonName, m_strServerIP)) {
    failed(m_strInstallFolder + "userinfo.ini: cannot be written");
  }
  if (!complete && !earlier.empty()) {
    GiveUpForEarlierInstall(earlier);
    Ask(setup_ids::kNotCompleted, platform::MB_OK | platform::MB_ICONWARNING);
    End();
    return;
  }

  std::vector<std::string> menu_failures;
  CreateClientShortcuts(&menu, &menu_failures);
  for (const std::string& f : menu_failures) failed(f);
  std::string why;
  const bool registered = velsearch::WriteRootPath(m_strInstallFolder, &why);
  if (!registered) failed(why);
  if (!velsearch::WriteVersion(kInstallKind, &why)) failed(why);
  if (!velsearch::WriteImageKey(m_strImageKey, &why)) failed(why);
  if (!earlier.empty()) {
    // The earlier install goes only once this one is complete and RootPath names it: until then
    // it is the install that works, and the one UnInstall finds.
    if (!complete) {
      KeepBothInstalls(earlier, registered);
    } else if (!RemoveEarlierInstall(earlier)) {
      complete = false;
    }
  }
  if (!MoveOffInstallMedia()) failed(System().TempFolder() + ": cannot be entered to leave the medium");
  if (!complete) {
    // A restart finishes nothing that failed; RootPath is set, so UnInstall can remove it all.
    Ask(setup_ids::kNotCompleted, platform::MB_OK | platform::MB_ICONWARNING);
    End();
    return;
  }
  if (Ask(setup_ids::kRestart, platform::MB_OKCANCEL) == platform::IDOK) RebootSystem();
  End();
}

namespace {

// What an administrator does to remove the install in `folder` by hand, when `other` (the
// install that stays) may lie inside it.
std::string HowToRemove(const std::string& folder, const std::string& other) {
  if (PathWithin(PlainPath(other), PlainPath(folder))) {
    return "remove by hand what " + folder + kFileListName + " lists, but nothing in " + other +
           ", which lies in it";
  }
  return "remove it by hand: sudo rm -r '" + PlainPath(folder) + "'";
}

}  // namespace

void CSetupApp::GiveUpForEarlierInstall(const std::string& earlier) {
  // The controls go back to the earlier install's libraries, with its own regsvr32 (checked as
  // every regsvr32 run is); a class this install registered that is still there goes with it.
  for (const char* control : kSetupControls) RemoveRegistrationsOf(m_strInstallFolder + control);
  bool restored = true;
  for (const char* control : kSetupControls) {
    if (!RegisterControl(earlier, control)) restored = false;
  }
  // What this install put in its folder goes through its own list, which came from the medium.
  InstalledFileList list;
  std::string why;
  Fd dir;
  bool removed = false;
  switch (CheckInstalledFolder(m_strInstallFolder, &dir, &list, &why)) {
    case InstalledFolder::kReady:
      removed = DeleteListedFiles(dir.get(), m_strInstallFolder, list, kFileListName, earlier,
                                  KeptInstall::kEarlier);
      break;
    case InstalledFolder::kGone:
    case InstalledFolder::kEmpty:
      removed = true;
      break;
    case InstalledFolder::kUnsafe:
    case InstalledFolder::kNoList:
      Tell(why);
      break;
  }
  Tell("the new install in " + m_strInstallFolder +
       " was not completed, so the earlier install in " + earlier +
       " stays in force: RootPath and the menu still name it" +
       (restored ? std::string()
                 : std::string("; its controls could not all be registered again: run setup "
                               "again, or UnInstall")) +
       (removed ? "; the new install's files were removed"
                : "; the new install's files were not all removed: " +
                      HowToRemove(m_strInstallFolder, earlier)));
}

void CSetupApp::KeepBothInstalls(const std::string& earlier, bool registered) {
  if (registered) {
    Tell("the earlier install in " + earlier + " was kept whole, since this install was not "
         "completed; RootPath names the new install in " + m_strInstallFolder +
         ", which UnInstall removes; once it works, " + HowToRemove(earlier, m_strInstallFolder));
  } else {
    Tell("RootPath still names the earlier install in " + earlier + ", which was kept whole; the "
         "new install in " + m_strInstallFolder + " is not registered: " +
         HowToRemove(m_strInstallFolder, earlier) + ", or run setup again");
  }
}

bool CSetupApp::RemoveEarlierInstall(const std::string& earlier) {
  InstalledFileList list;
  std::string why;
  Fd dir;
  switch (CheckInstalledFolder(earlier, &dir, &list, &why)) {
    case InstalledFolder::kReady:
      break;
    case InstalledFolder::kGone:
      return true;
    case InstalledFolder::kEmpty: {
      // An UnInstall before this setup removed it and left the folder (a mount point, or one it
      // could not remove): what is left of it goes now, if it can.
      int error = 0;
      RemoveInstallFolder(earlier, dir.get(), &error);
      RemoveKeptEarlierFolder(earlier, m_strInstallFolder);
      return true;
    }
    case InstalledFolder::kUnsafe:
    case InstalledFolder::kNoList:
      Tell("the earlier install in " + earlier + " was not removed: " + why);
      return false;
  }
  // An earlier install inside the new folder lies wholly in it, among the new install's files:
  // nothing inside the new folder is deleted.
  if (PathWithin(PlainPath(earlier), PlainPath(m_strInstallFolder))) {
    Tell("the earlier install in " + earlier + " was not removed: it lies in the new install's "
         "folder " + m_strInstallFolder + "; remove what of it is not the new install's by hand");
    return false;
  }
  // Its controls are registered anew from this install, so its regsvr32 must not unregister
  // them: that would remove the classes just registered. A registration still naming one of its
  // libraries (one the new install failed to register) goes with the library.
  for (const char* control : kUninstallControls) RemoveRegistrationsOf(earlier + control);
  // The new install may lie inside the earlier folder: nothing in it goes, whatever the list says.
  if (!DeleteListedFiles(dir.get(), earlier, list, kFileListName, m_strInstallFolder)) return false;
  RemoveKeptEarlierFolder(earlier, m_strInstallFolder);
  // Its folder stays for the new install inside it; it goes with that install once it is empty.
  if (PathWithin(PlainPath(m_strInstallFolder), PlainPath(earlier)) &&
      !RecordKeptEarlierFolder(earlier, &why)) {
    Tell(why);
    return false;
  }
  return true;
}

bool CSetupApp::OpenStartMenu(StartMenuFolder* menu) {
  std::string folder, why;
  if (!LookupStartMenu(&folder)) {
    Ask(setup_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  if (!menu->Open(folder, true, &why)) {
    Tell("the Start-menu folder is refused: " + why);
    Ask(setup_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  return true;
}

void CSetupApp::RemoveStartMenuEntries(StartMenuFolder* menu, std::vector<std::string>* failures) {
  // A product folder kept for files that are not ours is no failure: the entries go back in it.
  menu->RemoveEntries(failures, false);
  // A product folder that is not ours is one failed step: it is named, and the install goes on.
  for (const StartMenuFolder::Refusal& r : menu->refused()) {
    failures->push_back(StartMenuFolder::LeftAsItIs(r) +
                        (r.own ? " and the menu entries were not made: remove it, then run setup "
                                 "again"
                               : ": remove it, since it shows in the menu under the product's "
                                 "name"));
  }
}

void CSetupApp::CreateClientShortcuts(StartMenuFolder* menu, std::vector<std::string>* failures) {
  RemoveStartMenuEntries(menu, failures);
  // Already named as a failure; nothing is written into somebody else's folder.
  if (menu->OwnFolderRefused()) return;
  struct Link {
    uint32_t id;
    const char* file;
  };
  for (const Link& link : {Link{setup_ids::kProductName, kMainProgramFile},
                           Link{setup_ids::kUninstallLink, kUninstallerFile}}) {
    const std::string target = m_strInstallFolder + link.file;
    // Only an administrator can remove the system; the entry, shown to every user, says how.
    const std::string comment =
        link.id != setup_ids::kUninstallLink
            ? std::string()
            : platform::Utf16ToUtf8(platform::Format(
                  LoadToolString(StringTable::kSetup, setup_ids::kUninstallHint),
                  {platform::Utf8ToUtf16(target)}));
    std::string why;
    if (!menu->WriteEntry(link.id, target,
                         platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, link.id)),
                         m_strInstallFolder + kProgramIconFile, comment, &why)) {
      failures->push_back(why);
    }
  }
}

bool RegisterControl(const std::string& folder, const std::string& file) {
  return RunRegsvr32(folder, file, false) == RegistrationRun::kSucceeded;
}

}  // namespace install
