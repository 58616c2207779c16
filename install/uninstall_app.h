// The uninstaller's work: hold the lock setup holds too (a run of either stops the other before
// it changes anything), refuse while the main program or the dictionary server runs, ask;
// refuse an install folder that anyone but root could have changed and one without its list of
// files; unregister the controls, delete the listed files and the install folder (which stays,
// and that is no failure, when all that is left in it is not on the list), remove the
// Start-menu entries, delete the image key and the Run value and, when all of that succeeded,
// clear RootPath. A reinstall into another folder that setup did not finish (recorded under the
// product key) is finished first: the recorded install RootPath does not name goes too. The last
// message says OK only when every step succeeded; otherwise RootPath stays, so that a second run
// finishes what the first could not.
#ifndef ETOVASK_INSTALL_UNINSTALL_APP_H_
#define ETOVASK_INSTALL_UNINSTALL_APP_H_

#include <memory>
#include <string>
#include <vector>

#include "install/installer_lock.h"

namespace install {

class CUninstallDlg {
 public:
  enum Result { kOk, kCancel };

  // The lock shared with setup (held until the dialog goes), the running test and the
  // confirmation; runs OnOK on Yes. The dialog's result.
  Result OnInitDialog();
  void OnOK();

 private:
  std::unique_ptr<InstallerLock> lock_;
};

// Looks the Start menu up and removes the product's entries and folders, adding what stays to
// *failures. False when there is no Start-menu folder or it cannot be made safe: message 5 has
// been shown, and the program ends before RootPath is changed.
bool RemoveStartMenuEntries(std::vector<std::string>* failures);

// Unregisters folder + file with the installed regsvr32; true when it ran and succeeded.
bool UnregisterControl(const std::string& folder, const std::string& file);

}  // namespace install

#endif  // ETOVASK_INSTALL_UNINSTALL_APP_H_
