#include "install/setup_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "install/install_folder.h"
#include "install/install_layout.h"
#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "install/setup_checks.h"
#include "install/system_services.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "search/product_registry.h"

namespace install {
namespace {

int Ask(uint32_t id, unsigned type) {
  return ShowMessage(StringTable::kSetup, id, setup_ids::kProductName, type);
}

// Makes the folders of `path` that are missing, readable by every user whatever the umask.
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (!folder.empty() && ::mkdir(folder.c_str(), kFolderMode) == 0) {
      ::chmod(folder.c_str(), kFolderMode);
    }
    if (slash == std::string::npos) break;
  }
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
  if (platform::NamedLock::Exists(kInstallerLockName)) return false;
  m_hInstallMutex = platform::NamedLock::Hold(kInstallerLockName);
  if (m_hInstallMutex == nullptr) return false;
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
  m_strInstallFolder = WithTrailingSlash(path);

  // A medium without the dictionary's key would install a client that shows no picture.
  std::string why;
  if (!ReadMediumImageKey(m_strSourceFolder, &m_strImageKey, &why)) {
    std::fprintf(stderr, "setup: %s\n", why.c_str());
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
  InstallFolderHook(m_strSourceFolder, m_strInstallFolder);
  for (const char* control : kSetupControls) RegisterControl(m_strInstallFolder, control);
  if (!CreateClientShortcuts()) {
    End();
    return;
  }
  velsearch::WriteRootPath(m_strInstallFolder);
  velsearch::WriteVersion(kInstallKind);
  velsearch::WriteImageKey(m_strImageKey);
  WriteUserInfo(m_strInstallFolder, m_strLogonName, m_strServerIP);
  MoveOffInstallMedia();
  if (Ask(setup_ids::kRestart, platform::MB_OKCANCEL) == platform::IDOK) RebootSystem();
  End();
}

bool CSetupApp::RemoveStartMenuEntries() {
  std::string menu;
  if (!LookupStartMenu(&menu)) {
    Ask(setup_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  RemoveStartMenuLinks(menu);
  return true;
}

bool CSetupApp::CreateClientShortcuts() {
  if (!RemoveStartMenuEntries()) return false;
  std::string menu;
  if (!LookupStartMenu(&menu)) {
    Ask(setup_ids::kNoStartMenu, platform::MB_OK);
    return false;
  }
  const std::string folder = ProductMenuFolder(menu);
  // A fresh system may not have its applications folder yet.
  MakeFolders(folder);
  struct Link {
    uint32_t id;
    const char* file;
  };
  for (const Link& link : {Link{setup_ids::kProductName, kMainProgramFile},
                           Link{setup_ids::kUninstallLink, kUninstallerFile}}) {
    const std::string path = folder + LinkFileName(link.id);
    const std::string target = m_strInstallFolder + link.file;
    // Only an administrator can remove the system; the entry, shown to every user, says how.
    const std::string comment =
        link.id != setup_ids::kUninstallLink
            ? std::string()
            : platform::Utf16ToUtf8(platform::Format(
                  LoadToolString(StringTable::kSetup, setup_ids::kUninstallHint),
                  {platform::Utf8ToUtf16(target)}));
    ::unlink(path.c_str());
    CreateShortcut(target, path,
                   platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, link.id)), {},
                   m_strInstallFolder + kProgramIconFile, comment);
  }
  return true;
}

bool RegisterControl(const std::string& folder, const std::string& file) {
  return RunRegsvr32(folder, file, false) == RegistrationRun::kSucceeded;
}

}  // namespace install
