// The uninstaller's work: refuse while the main program or the dictionary server runs, ask;
// refuse an install folder that anyone but root could have changed and one without its list of
// files; unregister the controls, delete the listed files and the install folder, remove the
// Start-menu entries and clear RootPath, the image key and the Run value. The last message says
// OK only when every step succeeded.
#ifndef ETOVASK_INSTALL_UNINSTALL_APP_H_
#define ETOVASK_INSTALL_UNINSTALL_APP_H_

#include <string>

namespace install {

class CUninstallDlg {
 public:
  enum Result { kOk, kCancel };

  // The running test and the confirmation; runs OnOK on Yes. The dialog's result.
  Result OnInitDialog();
  void OnOK();
};

// Unregisters folder + file with the installed regsvr32; true when it ran and succeeded.
bool UnregisterControl(const std::string& folder, const std::string& file);

}  // namespace install

#endif  // ETOVASK_INSTALL_UNINSTALL_APP_H_
