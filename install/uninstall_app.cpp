#include "install/uninstall_app.h"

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
  for (const char* control : kUninstallControls) UnregisterControl(folder, control);
  DeleteInstalledFiles(folder, kFileListName);
  std::string menu;
  if (!LookupStartMenu(&menu)) {
    Tell(uninstall_ids::kNoStartMenu, platform::MB_OK);
    return;
  }
  RemoveStartMenuLinks(menu);
  velsearch::WriteRootPath("");
  velsearch::DeleteRunValue("reg services");
  ShowMessage(StringTable::kUninstall, uninstall_ids::kDone, uninstall_ids::kDoneCaption,
              platform::MB_OK);
}

bool UnregisterControl(const std::string& folder, const std::string& file) {
  return RunRegsvr32(folder, file, true);
}

}  // namespace install
