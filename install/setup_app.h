// The installer's application: the single-instance test, the machine checks, the reinstall
// question, the two dialogs, the copy in idle time behind the progress window and the finishing
// steps. The windows are behind SetupUi so the flow runs the same with Qt or a test script.
#ifndef ETOVASK_INSTALL_SETUP_APP_H_
#define ETOVASK_INSTALL_SETUP_APP_H_

#include <memory>
#include <string>
#include <vector>

#include "install/copy_list.h"
#include "install/install_medium.h"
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
  // Checks and opens the medium (InstallMedium::Open); a refusal is shown, naming the medium,
  // the reason and what to do, and said on the terminal. InitInstance calls it before anything
  // is written; the dialogs read the medium through it.
  bool OpenMedium();
  // One copy step; always true.
  bool OnIdle(long count);
  // The program should end (the copy finished or failed, or the window was closed).
  bool finished() const { return m_bFinished; }
  // The progress window was closed by the user: the copy stops, and the file it was writing
  // goes.
  void OnProgressWindowClosed();

  const std::string& source_folder() const { return m_strSourceFolder; }
  // The medium, opened and checked when InitInstance began; everything setup reads from the
  // medium is read through it.
  const InstallMedium& medium() const { return m_medium; }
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
  // The finishing steps, one ordered list. Each one's result counts: a failure
  // is named on the terminal, and the install ends with the "not completed" message instead of
  // the restart question. In a reinstall into another folder, a failure up to the step that
  // makes the new install the one in force (RootPath) undoes the new install; a later failure
  // leaves the new install in force and the earlier one recorded for removal.
  void FinishClientInstall();
  // The folder of the install RootPath named at start when it is not this install's folder
  // (plainly spelt, ending in "/"), else "".
  std::string EarlierInstallElsewhere() const;
  // Looks the menu up and opens it into *menu. False when there is no Start-menu folder or it
  // cannot be made safe (message 15 has been shown).
  bool OpenStartMenu(StartMenuFolder* menu);
  // Removes the product's entries from the opened menu; what stays is added to *failures.
  void RemoveStartMenuEntries(StartMenuFolder* menu, std::vector<std::string>* failures);
  // Replaces the product's entries with the two of the install in `folder`; what failed is added
  // to *failures.
  void CreateClientShortcuts(StartMenuFolder* menu, const std::string& folder,
                             std::vector<std::string>* failures);
  // What the finishing steps of a reinstall into another folder changed before one failed, for
  // the undo.
  struct Changed {
    bool menu = false;       // the menu entries were replaced
    bool settings = false;   // Version and ImageKey were written
    bool root_path = false;  // RootPath was written
    bool had_image_key = false;
    std::string image_key;   // the earlier install's ImageKey
  };
  // A step of this install failed before it was made the one in force, with an earlier install
  // in another folder: what the steps changed is put back (RootPath, ImageKey, the menu entries
  // naming the earlier install, its controls registered again) and this install's files go, so
  // the earlier one stays in force as it was. Says so on the terminal. The record of the
  // reinstall stays until the files are gone.
  void GiveUpForEarlierInstall(const std::string& earlier, const Changed& changed,
                               StartMenuFolder* menu);
  // The earlier install in force again after the new one was removed: its controls registered
  // from its own regsvr32 and, with a menu, its menu entries written again. False when a part
  // failed (said on the terminal).
  bool MakeEarlierInstallWhole(const std::string& earlier, StartMenuFolder* menu);
  // A reinstall into another folder that an earlier run of setup did not finish (it was killed,
  // or could not remove an install): finished before anything else is done.
  void FinishEarlierRun();
  // A file on the medium is refused: a box names it with the reason (`what`, "PATH: reason").
  void RefuseMediumFile(const std::string& what);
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
  // The lock setup and UnInstall share, held for the whole run.
  std::unique_ptr<InstallerLock> m_hInstallMutex;
  InstallMedium m_medium;
  CFileCopier m_copier;
};

// Registers folder + file with the installed regsvr32; true when it ran and succeeded.
bool RegisterControl(const std::string& folder, const std::string& file);

}  // namespace install

#endif  // ETOVASK_INSTALL_SETUP_APP_H_
