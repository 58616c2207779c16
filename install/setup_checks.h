// The installer dialogs' decisions, apart from their windows: the user information read from
// the medium, the install-folder rules, the free-space test and the geometry of the progress bar.
#ifndef ETOVASK_INSTALL_SETUP_CHECKS_H_
#define ETOVASK_INSTALL_SETUP_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "install/install_medium.h"

namespace install {

// The folder proposed when no previous install is registered.
inline constexpr char kDefaultInstallFolder[] = "/opt/TovaskDict";
// The free space the install needs.
inline constexpr int kRequiredMegabytes = 100;
// RootPath is read into 260 bytes, so the folder with its trailing "/" stays below that.
inline constexpr size_t kMaxInstallFolder = 259;

// The logon name proposed (the machine's name) and the server address of the medium's
// userinfo.ini, read through the medium's descriptor. False when the address is empty or
// missing (or the file is refused).
bool ReadUserInfo(const InstallMedium& medium, std::string* logon_name, std::string* server_ip);
// Writes userinfo.ini into the install folder at the end of the install.
bool WriteUserInfo(const std::string& install_folder, const std::string& logon_name,
                   const std::string& server_ip);

// The medium's image.key: the key the dictionary's pictures are enciphered with, which setup
// registers as ImageKey. False, with the reason naming the file in *why, when it is missing or
// is not one key (16 printable ASCII characters, a line end allowed after them).
bool ReadMediumImageKey(const InstallMedium& medium, std::string* key, std::string* why);
inline constexpr char kImageKeyFile[] = "image.key";

// The install-folder field's text as it is first shown.
std::string InitialInstallPath(const std::string& root_path);

// 0 when the path may be used, otherwise the message to show: 26 empty, 24 improper (a byte
// outside printable ASCII, one of * ? " < > | \, a colon after the first, or too long).
uint32_t CheckInstallPath(const std::string& path);

// Ends `path` with "/" (and makes a relative path absolute against the current folder, and spells
// it plainly: no "." or empty parts), then tests its volume for `required_mb` megabytes: message 25 when the space cannot be read, 18
// when it is too little.
bool CheckDiskSpace(std::string& path, int required_mb);

// 24 when the absolute install folder (ending in "/", as CheckDiskSpace leaves it) is too long to
// be read back from RootPath, else 0.
uint32_t CheckInstallFolderLength(const std::string& folder);

// What choosing `chosen` in the folder browser puts into the field: chosen + "/TovaskDict/"
// ("/" gives "/TovaskDict/"); nothing for a cancelled choice.
std::optional<std::string> BrowsedInstallPath(const std::string& chosen);

// The right edge of the progress bar for a position 0..200 (the bar starts at x 76); a position
// outside that range draws as its nearer end.
int ProgressBarRight(int position);

}  // namespace install

#endif  // ETOVASK_INSTALL_SETUP_CHECKS_H_
