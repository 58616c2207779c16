// The system helpers the installer tools share: the administrator test, restarting the machine,
// shell links (freedesktop .desktop files), message boxes by string id, leaving the install
// medium, deleting the installed files named by filelist.txt, the Start-menu folder and the
// control registration through regsvr32. The registry half lives in search/product_registry.h.
#ifndef ETOVASK_INSTALL_PRODUCT_HELPERS_H_
#define ETOVASK_INSTALL_PRODUCT_HELPERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "install/install_folder.h"
#include "install/install_strings.h"

namespace install {

// The caption of the helpers' own fixed English messages.
inline constexpr char16_t kHelperCaption[] = u"e-Tovask Dictionary";

// Installing writes below /usr and /opt: only the superuser may.
bool IsAdministrator();
// Asks systemd to restart the machine; a refusal is shown with its code.
void RebootSystem();

// A string value of a .desktop file: backslash, and the control characters it can carry, escaped.
// False for a value that holds a byte no desktop entry can carry (NUL).
bool EscapeDesktopString(std::string_view value, std::string* out);
// One argument of an Exec= line, quoted when it needs it, before the string escaping above.
std::string QuoteExecArgument(std::string_view arg);
// Writes a desktop entry at link_path (mode 0644) that starts `target` with `arguments` (each
// one argument; none when empty), showing the picture file `icon` when one is given. False when a
// text cannot be carried or the file not written.
// The entry's comment (its tooltip in menus) is `comment` when given, else the description.
bool CreateShortcut(const std::string& target, const std::string& link_path,
                    const std::string& description, const std::vector<std::string>& arguments,
                    const std::string& icon = std::string(),
                    const std::string& comment = std::string());
// The same as the file `leaf` of the open folder `dir` (WriteFileAt: nothing at the name is
// followed). False with errno set.
bool CreateShortcutAt(int dir, const std::string& leaf, const std::string& target,
                      const std::string& description, const std::vector<std::string>& arguments,
                      const std::string& icon = std::string(),
                      const std::string& comment = std::string());

// A box whose text and caption are strings of `table`; returns the button pressed.
int ShowMessage(StringTable table, uint32_t text_id, uint32_t caption_id, unsigned type);

// Makes the temporary folder the current one, so the medium can be taken out.
bool MoveOffInstallMedia();
bool InstallFolderHook(const std::string& source_folder, const std::string& install_folder);

// The section "Installed Files" of filelist.txt: FileNum, and the entries 1..FileNum that are
// there, as listed (UTF-8).
struct InstalledFileList {
  int count = 0;
  std::vector<std::string> entries;
};
// Reads the list at `path`. False, with the reason in *why, when there is none: the file is
// missing, unreadable or too large, or has no FileNum (or the "no list" number 9999).
bool ReadInstalledFileList(const std::string& path, InstalledFileList* list, std::string* why);
// Deletes the listed entries below install_folder, reached from its open descriptor `root`,
// then the install folder; reports what could not be removed in one box, and each of them, with
// the reason, on stderr. The list's own file (`list_name`) goes last, and only when every other
// entry went, so that a run that could not finish can be repeated. With `keep` (another install's
// folder, when an earlier install is removed after a reinstall), nothing that is that folder or
// lies in it is deleted, and an install folder that holds it stays; that is no failure. Nor is
// an install folder that stays, once every listed entry went, only because it holds files the
// list does not name (not the product's): it is named on stderr with a few of them. True when
// everything else went.
// `kept_is` says which install of a reinstall into another folder `keep` is, for the messages:
// the new one (the earlier install is being removed) or the earlier one (a new install that did
// not complete is being removed).
enum class KeptInstall { kNew, kEarlier };
bool DeleteListedFiles(int root, const std::string& install_folder, const InstalledFileList& list,
                       const std::string& list_name, const std::string& keep = std::string(),
                       KeptInstall kept_is = KeptInstall::kNew);
// Both of the above for install_folder + list_name. False when there is no list (nothing is
// deleted then).
bool DeleteInstalledFiles(const std::string& install_folder, const std::string& list_name);

// An install folder about to be removed (by UnInstall, or by setup once a reinstall into another
// folder is complete), after the same checks in both: kReady with the checked folder open in
// *dir and its list read through that descriptor; kGone when nothing is there any more (an
// earlier run removed it); kUnsafe when somebody other than root could have changed the folder
// (OpenCheckedFolder) or its filelist.txt (a link, another user's, or writable by others: who
// writes the list chooses what root deletes); kNoList without a readable filelist.txt. The
// reason, naming the path, in *why unless kReady. `folder` may be spelt with "." or "//" parts.
// kEmpty: the checked folder is there, open in *dir, and holds nothing, its list included: an
// earlier run removed every file and could not remove the folder (a mount point), so only the
// folder and the registry are left to finish.
enum class InstalledFolder { kReady, kGone, kUnsafe, kNoList, kEmpty };
InstalledFolder CheckInstalledFolder(const std::string& folder, Fd* dir, InstalledFileList* list,
                                     std::string* why);
// True when `file` is still in the checked install folder open at `dir`.
bool InstalledFileExists(int dir, const std::string& file);

// True when the open folder `dir` could be read and holds nothing.
bool FolderIsEmpty(int dir);

// How removing an install folder (its listed entries gone) ended. kMountPoint: it is the root of
// a file system of its own (rmdir says EBUSY, or it lies on another device than its parent),
// which cannot be removed while mounted and is left.
enum class FolderRemoval { kRemoved, kGone, kMountPoint, kHoldsFiles, kFailed };
// Removes `folder` (absolute) through SystemServices::RemoveFolder; `dir` is the folder open
// (or -1), to tell a mount point. The errno of a failure in *error.
FolderRemoval RemoveInstallFolder(const std::string& folder, int dir, int* error);

// An earlier install's folder that setup kept because the new install lies in it: recorded
// under the product key (KeptEarlierFolder), so that it goes once the install in it is removed
// and it is empty. False with the reason when it cannot be recorded.
bool RecordKeptEarlierFolder(const std::string& folder, std::string* why);
// After the install in `removed` went: when the recorded earlier folder holds it, the record is
// cleared and the folder removed if it is empty (checked as an install folder is); what became
// of it is said on stderr, naming it as the earlier install's folder. Nothing is done while
// `still_in_it` (the new install, in setup) lies in that folder.
void RemoveKeptEarlierFolder(const std::string& removed,
                             const std::string& still_in_it = std::string());

// Both name the same folder: the same text once plainly spelt, or the same folder reached
// another way.
bool SameFolder(const std::string& a, const std::string& b);

// A reinstall into another folder under way: its two folders, recorded under the product key
// (ReinstallNewFolder, then ReinstallEarlierFolder) before setup's finishing steps change
// anything, and forgotten once the install that is not in force is gone. Whichever of the two
// RootPath does not name is to be removed, so that setup killed at any step leaves the job to
// setup run again, or to UnInstall. False with the reason when it cannot be recorded.
struct ReinstallRecord {
  std::string earlier;    // "" when not recorded
  std::string installed;  // "" when not recorded
  bool empty() const { return earlier.empty() && installed.empty(); }
};
bool RecordReinstall(const std::string& earlier, const std::string& installed, std::string* why);
ReinstallRecord ReadReinstallRecord();
// The earlier folder first: a record cut in half still names the folder that is to go.
void ForgetReinstall();

// Removes the install in `folder`, which RootPath does not name: the classes registered from its
// libraries, the files its filelist.txt lists and its folder. `in_force` is the install RootPath
// names ("" for none), `in_force_is` which of a reinstall's two installs that one is, and
// `in_force_stays` whether it stays (setup) or goes next (UnInstall). Nothing that lies in the
// folder in force is removed while it stays: an install folder holding it stays, recorded to go
// with it (KeptEarlierFolder), and an install lying inside it is left (said in *why). True when
// nothing of the install is left to remove; false when a later run is to try again, with the
// reason in *why. *why may hold a note on success too.
bool RemoveInstallNotInForce(const std::string& folder, const std::string& in_force,
                             KeptInstall in_force_is, bool in_force_stays, std::string* why);
// Finishes a reinstall that setup did not finish (the record above): removes each recorded
// install that `in_force` (RootPath's folder, plainly spelt, or "") does not name, and forgets the
// record once they are gone. *new_abandoned says that the new install was the one removed, so
// that the earlier one is in force again and setup should make it whole. What was done, and
// what failed, is added to *told. True when nothing is left to do.
bool FinishInterruptedReinstall(const std::string& in_force, bool in_force_stays,
                                bool* new_abandoned, std::vector<std::string>* told);

enum class RegistrationRun { kSucceeded, kFailed, kNotStarted };

// Runs the regsvr32 that lies in `folder` (the install folder: setup and UnInstall both use the
// installed one) on folder + file, with "/s" and, to unregister, "/u"; waits for it. The folder
// must pass OpenCheckedFolder and regsvr32 OpenTrustedProgram, and the program runs from the
// descriptor that was checked, so nobody can put another program at its path in between. A run
// that fails or is refused is reported on stderr.
RegistrationRun RunRegsvr32(const std::string& folder, const std::string& file, bool unregister);

// Removes from the registry store every control class whose library is `library` (an absolute
// path; "." and "//" parts on either side do not count), and the ProgIDs that name those classes: what unregistering would have removed, for a
// library whose own unregistration could not run. The number of classes removed.
int RemoveRegistrationsOf(const std::string& library);

}  // namespace install

#endif  // ETOVASK_INSTALL_PRODUCT_HELPERS_H_
