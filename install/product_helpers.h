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
bool CreateShortcut(const std::string& target, const std::string& link_path,
                    const std::string& description, const std::vector<std::string>& arguments,
                    const std::string& icon = std::string());

// A box whose text and caption are strings of `table`; returns the button pressed.
int ShowMessage(StringTable table, uint32_t text_id, uint32_t caption_id, unsigned type);

// Makes the temporary folder the current one, so the medium can be taken out.
bool MoveOffInstallMedia();
bool InstallFolderHook(const std::string& source_folder, const std::string& install_folder);

// Deletes what install_folder + list_name names in its section "Installed Files", then the
// install folder; reports what could not be removed in one box. False when there is no list.
bool DeleteInstalledFiles(const std::string& install_folder, const std::string& list_name);

// The Start-menu folder: the machine's "Common Start Menu", else the user's "Start Menu".
bool LookupStartMenu(std::string* folder);
// The product's folder in the menu: installer string 2, its blanks written as "-", with a
// trailing "/".
std::string ProductMenuFolder(const std::string& start_menu);
// Deletes the product's five link files (installer strings 2, 13, 14, 16, 17) in the product's
// menu folder and then that folder when it is empty.
void RemoveStartMenuLinks(const std::string& start_menu);
// The file name of the link whose title is installer string `id` ("" for other ids).
std::string LinkFileName(uint32_t id);

// Runs the regsvr32 that lies in `folder` (the install folder: setup and UnInstall both use the
// installed one) on folder + file, with "/s" and, to unregister, "/u"; waits for it. A run that
// fails is reported on stderr. True when it could be started.
bool RunRegsvr32(const std::string& folder, const std::string& file, bool unregister);

}  // namespace install

#endif  // ETOVASK_INSTALL_PRODUCT_HELPERS_H_
