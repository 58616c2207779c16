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
