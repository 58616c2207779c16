#include "install/setup_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "install/install_folder.h"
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
  // Another installer running ends this one without a box; the terminal says why.
  std::string why;
  if (InstallerLock::Acquire(&m_hInstallMutex, &why) != InstallerLock::kHeld) {
    Tell(why);
    return false;
  }
  if (!IsAdministrator()) {
    Ask(setup_ids::kNotAdministrator, platform::MB_OK);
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
  if (!ReadMediumImageKey(m_strSourceFolder, &m_strImageKey, &why)) {
    Tell(why);
    Ask(setup_ids::kInitFailed, platform::MB_OK);
    return false;
  }
  if (!m_copier.InitByRole(m_strSourceFolder, m_strInstallFolder, 200, kRoleClient)) {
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

void CSetupApp::OnProgressWindowClosed() {
  if (m_bCopying) m_copier.Cancel();
  m_bCopying = false;
  m_bFinished = true;
}

void CSetupApp::End() {
  m_bCopying = false;
  m_bFinished = true;
  ui_->DestroyProgressWindow();
}

void CSetupApp::FinishClientInstall() {
  bool complete = true;
  auto failed = [&complete](const std::string& what) {
    Tell(what);
    complete = false;
  };
  InstallFolderHook(m_strSourceFolder, m_strInstallFolder);
  // A run that fails has said why on the terminal.
  for (const char* control : kSetupControls) {
    if (!RegisterControl(m_strInstallFolder, control)) complete = false;
  }
  std::vector<std::string> menu_failures;
  if (!CreateClientShortcuts(&menu_failures)) {
    End();
    return;
  }
  for (const std::string& f : menu_failures) failed(f);
  std::string why;
  const bool registered = velsearch::WriteRootPath(m_strInstallFolder, &why);
  if (!registered) failed(why);
  if (!velsearch::WriteVersion(kInstallKind, &why)) failed(why);
  if (!velsearch::WriteImageKey(m_strImageKey, &why)) failed(why);
  if (!WriteUserInfo(m_strInstallFolder, m_strLogonName, m_strServerIP)) {
    failed(m_strInstallFolder + "userinfo.ini: cannot be written");
  }
  // The earlier install goes only once RootPath names this one: until then it is the install
  // that UnInstall finds.
  if (registered && !RemoveEarlierInstall()) complete = false;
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

bool CSetupApp::RemoveEarlierInstall() {
  // Stored by an earlier setup, RootPath may be spelt with "." or "//" parts.
  const std::string earlier = PlainFolder(m_strRootPath);
  if (earlier.empty() || SameFolder(earlier, m_strInstallFolder)) return true;
  InstalledFileList list;
  std::string why;
  Fd dir;
  switch (CheckInstalledFolder(earlier, &dir, &list, &why)) {
    case InstalledFolder::kReady:
      break;
    case InstalledFolder::kGone:
      return true;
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
  return DeleteListedFiles(dir.get(), earlier, list, kFileListName, m_strInstallFolder);
}

bool CSetupApp::RemoveStartMenuEntries(StartMenuFolder* menu, std::vector<std::string>* failures) {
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
  return true;
}

bool CSetupApp::CreateClientShortcuts(std::vector<std::string>* failures) {
  StartMenuFolder menu;
  if (!RemoveStartMenuEntries(&menu, failures)) return false;
  // Already named as a failure; nothing is written into somebody else's folder.
  if (menu.OwnFolderRefused()) return true;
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
    if (!menu.WriteEntry(link.id, target,
                         platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, link.id)),
                         m_strInstallFolder + kProgramIconFile, comment, &why)) {
      failures->push_back(why);
    }
  }
  return true;
}

bool RegisterControl(const std::string& folder, const std::string& file) {
  return RunRegsvr32(folder, file, false) == RegistrationRun::kSucceeded;
}

}  // namespace install
