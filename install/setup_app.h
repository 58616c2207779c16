// The installer's application: the single-instance test, the machine checks, the reinstall
// question, the two dialogs, the copy in idle time behind the progress window and the finishing
// steps. The windows are behind SetupUi so the flow runs the same with Qt or a test script.
#ifndef ETOVASK_INSTALL_SETUP_APP_H_
#define ETOVASK_INSTALL_SETUP_APP_H_

#include <memory>
#include <string>
#include <vector>

#include "install/copy_list.h"
#include "install/installer_lock.h"
#include "install/start_menu.h"

namespace install {

class CSetupApp;

class SetupUi {
 public:
  virtual ~SetupUi() = default;
  // Modal; true for OK, when the dialog has stored the logon name and server address.
  virtual bool RunUserInfoDialog(CSetupApp* app) = 0;
  // Modal; true for OK with the install folder (ending in "/") in *path.
  virtual bool RunInstallPathDialog(CSetupApp* app, std::string* path) = 0;
  // Creates, shows and paints the progress window; false when it cannot be made.
  virtual bool CreateProgressWindow(CSetupApp* app) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void DestroyProgressWindow() = 0;
};

class CSetupApp {
 public:
  // `program_folder` is the folder of the running setup, ending in "/".
  CSetupApp(SetupUi* ui, std::string program_folder);

  // The interactive part; true once the copy runs, false to end the program.
  bool InitInstance();
  // One copy step; always true.
  bool OnIdle(long count);
  // The program should end (the copy finished or failed, or the window was closed).
  bool finished() const { return m_bFinished; }
  // The progress window was closed by the user: the copy stops, and the file it was writing
  // goes.
  void OnProgressWindowClosed();

  const std::string& source_folder() const { return m_strSourceFolder; }
  const std::string& root_path() const { return m_strRootPath; }
  const std::string& install_folder() const { return m_strInstallFolder; }
  const std::string& server_ip() const { return m_strServerIP; }
  const std::string& logon_name() const { return m_strLogonName; }
  void SetUserInfo(std::string logon_name, std::string server_ip) {
    m_strLogonName = std::move(logon_name);
    m_strServerIP = std::move(server_ip);
  }
  const CFileCopier& copier() const { return m_copier; }

  static bool CheckColorDepth();
  static bool CheckScreenSize();

 private:
  // The finishing steps. Each one's result counts: a failure is named on the terminal, and the
  // install ends with the "not completed" message instead of the restart question.
  void FinishClientInstall();
  // Makes the two menu entries; what failed is added to *failures. False when there is no
  // Start-menu folder or it cannot be made safe (message 15 has been shown; the program ends).
  bool CreateClientShortcuts(std::vector<std::string>* failures);
  // Looks the menu up, opens it into *menu and removes the product's entries. False as above.
  bool RemoveStartMenuEntries(StartMenuFolder* menu, std::vector<std::string>* failures);
  // After a reinstall into another folder: removes the install RootPath named before, as
  // UnInstall would, but leaves the controls registered from the new one. True when nothing
  // of it stays.
  bool RemoveEarlierInstall();
  void End();

  SetupUi* ui_;
  bool m_bCopying = false;
  bool m_bFinished = false;
  std::string m_strSourceFolder;
  std::string m_strRootPath;
  std::string m_strInstallFolder;
  std::string m_strServerIP;
  std::string m_strLogonName;
  std::string m_strImageKey;
  std::unique_ptr<InstallerLock> m_hInstallMutex;
  CFileCopier m_copier;
};

// Registers folder + file with the installed regsvr32; true when it ran and succeeded.
bool RegisterControl(const std::string& folder, const std::string& file);

}  // namespace install

#endif  // ETOVASK_INSTALL_SETUP_APP_H_
