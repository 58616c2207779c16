// The files of an install that the finishing steps and the uninstaller rely on, by the names
// they carry in the install folder.
#ifndef ETOVASK_INSTALL_INSTALL_LAYOUT_H_
#define ETOVASK_INSTALL_INSTALL_LAYOUT_H_

namespace install {

inline constexpr char kMainProgramFile[] = "eTovask";
inline constexpr char kUninstallerFile[] = "UnInstall";
inline constexpr char kFileListName[] = "filelist.txt";
// Registers and unregisters the controls; setup and UnInstall both run the installed copy.
inline constexpr char kRegsvr32File[] = "regsvr32";
// The program's picture, shown by its menu entries.
inline constexpr char kProgramIconFile[] = "eTovask.png";
inline constexpr char kInstallKind[] = "CLIENT";
// Registered in this order by setup. The picture-strip cells are part of the forms runtime here,
// so there is no fourth control to register.
inline constexpr const char* kSetupControls[] = {"libVelDisp.so", "libVelPlay.so",
                                                  "libVelSearch.so"};
// Unregistered in this order by UnInstall.
inline constexpr const char* kUninstallControls[] = {"libVelPlay.so", "libVelSearch.so",
                                                      "libVelDisp.so"};
// The lock setup and UnInstall share (installer_lock.h), and the names each writes into it.
inline constexpr char kInstallerLockName[] = "TovaskDict-Install";
inline constexpr char kSetupProgram[] = "setup";
inline constexpr char kUninstallProgram[] = "UnInstall";
inline constexpr char kMainProgramLockName[] = "eTovask Dictionary";
inline constexpr char kServerEventName[] = "Zqs_Server_Event_Wait_For_Teminate";

}  // namespace install

#endif  // ETOVASK_INSTALL_INSTALL_LAYOUT_H_
