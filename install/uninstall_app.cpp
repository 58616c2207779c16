#include "install/uninstall_app.h"

#include <cstdio>

#include "install/install_folder.h"
#include "install/install_layout.h"
#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "platform/messages.h"
#include "platform/named_lock.h"
#include "search/product_registry.h"

namespace install {
namespace {

int Tell(uint32_t id, unsigned type) {
  return ShowMessage(StringTable::kUninstall, id, uninstall_ids::kTitle, type);
}

}  // namespace

CUninstallDlg::Result CUninstallDlg::OnInitDialog() {
  // Only the superuser can remove what setup installed; anyone else would fail every deletion.
  if (!IsAdministrator()) {
    Tell(uninstall_ids::kNotAdministrator, platform::MB_OK);
    return kCancel;
  }
  if (platform::NamedLock::Exists(kMainProgramLockName) ||
      platform::NamedLock::Exists(kServerEventName)) {
    Tell(uninstall_ids::kRunning, platform::MB_OK);
    return kCancel;
  }
  if (Tell(uninstall_ids::kConfirm, platform::MB_YESNO) != platform::IDYES) return kCancel;
  OnOK();
  return kOk;
}

void CUninstallDlg::OnOK() {
  std::string folder;
  velsearch::ReadRootPath(&folder);
  if (folder.empty()) {
    Tell(uninstall_ids::kNotInstalled, platform::MB_OK);
    return;
  }
  folder = WithTrailingSlash(folder);
  // Before anything runs or goes: a folder that someone else could have swapped (through a
  // folder above it that they can change) may hold their regsvr32 and their list of files.
  std::string why;
  if (!OpenCheckedFolder(folder, &why).valid()) {
    std::fprintf(stderr, "UnInstall: install folder %s refused: %s\n", folder.c_str(), why.c_str());
    Tell(uninstall_ids::kUnsafeFolder, platform::MB_OK);
    return;
  }
  // Without its list nothing could find the installed files again once RootPath is emptied.
  InstalledFileList list;
  if (!ReadInstalledFileList(folder + kFileListName, &list, &why)) {
    std::fprintf(stderr, "UnInstall: %s\n", why.c_str());
    Tell(uninstall_ids::kNoFileList, platform::MB_OK);
    return;
  }
  bool complete = true;
  for (const char* control : kUninstallControls) {
    if (!UnregisterControl(folder, control)) complete = false;
    // A registration must not outlive its library, even when regsvr32 could not remove it.
    RemoveRegistrationsOf(folder + control);
  }
  if (!DeleteListedFiles(folder, list)) complete = false;
  std::string menu;
  if (!LookupStartMenu(&menu)) {
    Tell(uninstall_ids::kNoStartMenu, platform::MB_OK);
    return;
  }
  RemoveStartMenuLinks(menu);
  velsearch::WriteRootPath("");
  velsearch::DeleteImageKey();
  velsearch::DeleteRunValue("reg services");
  if (!complete) {
    Tell(uninstall_ids::kDoneWithFailures, platform::MB_OK);
    return;
  }
  ShowMessage(StringTable::kUninstall, uninstall_ids::kDone, uninstall_ids::kDoneCaption,
              platform::MB_OK);
}

bool UnregisterControl(const std::string& folder, const std::string& file) {
  return RunRegsvr32(folder, file, true) == RegistrationRun::kSucceeded;
}

}  // namespace install
