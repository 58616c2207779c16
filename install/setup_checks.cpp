#include "install/setup_checks.h"

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "display/codec/image_key.h"
#include "install/install_folder.h"
#include "install/install_medium.h"
#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "install/system_services.h"
#include "platform/file_util.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/text.h"

namespace install {
namespace {
// userinfo.ini holds two short values; anything larger is not one.
constexpr size_t kMaxUserInfoBytes = 64 << 10;
}  // namespace

bool ReadUserInfo(const InstallMedium& medium, std::string* logon_name, std::string* server_ip) {
  *logon_name = System().ComputerName();
  std::string bytes, why;
  // A missing or refused file holds no address, as an empty one does.
  if (!medium.ReadFile("userinfo.ini", kMaxUserInfoBytes, &bytes, &why)) bytes.clear();
  *server_ip = platform::Utf16ToUtf8(
      platform::ProfileReader(bytes).Read(u"SERVERINFO", u"ServerIP", u"", 256));
  return !server_ip->empty();
}

bool ReadMediumImageKey(const InstallMedium& medium, std::string* key, std::string* why) {
  const std::string path = medium.folder() + kImageKeyFile;
  std::string text, reason;
  // A key and its line end; anything longer is not a key file.
  if (!medium.ReadFile(kImageKeyFile, 64, &text, &reason)) {
    *why = path + (reason == "is missing from the medium"
                       ? ": is missing; lay the medium out with the dictionary's key "
                         "(scripts/medium --dictionary)"
                       : ": " + reason);
    return false;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!veldisp::IsImageKey(text)) {
    *why = path + ": does not hold an image key (16 printable ASCII characters)";
    return false;
  }
  *key = text;
  return true;
}

bool WriteUserInfo(const std::string& install_folder, const std::string& logon_name,
                   const std::string& server_ip) {
  const std::string path = install_folder + "userinfo.ini";
  // Every user's program reads it: made readable first, whatever the umask, and the profile
  // writer keeps the mode of a file that exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDataMode);
  if (fd < 0) return false;
  const bool readable = ::fchmod(fd, kDataMode) == 0;
  ::close(fd);
  if (!readable) return false;
  const bool a = platform::WritePrivateProfileString(u"USERINFO", u"LogonName",
                                                     platform::Utf8ToUtf16(logon_name), path);
  const bool b = platform::WritePrivateProfileString(u"SERVERINFO", u"ServerIP",
                                                     platform::Utf8ToUtf16(server_ip), path);
  return a && b;
}

std::string InitialInstallPath(const std::string& root_path) {
  return root_path.empty() ? std::string(kDefaultInstallFolder) : root_path;
}

uint32_t CheckInstallPath(const std::string& path) {
  if (path.empty()) return setup_ids::kNoPath;
  if (path.size() >= kMaxInstallFolder) return setup_ids::kImproperPath;
  bool colon = false;
  for (char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) return setup_ids::kImproperPath;
    switch (c) {
      case '*': case '?': case '"': case '<': case '>': case '|': case '\\':
        return setup_ids::kImproperPath;
      case ':':
        if (colon) return setup_ids::kImproperPath;
        colon = true;
        break;
      default:
        break;
    }
  }
  return 0;
}

bool CheckDiskSpace(std::string& path, int required_mb) {
  path = WithTrailingSlash(path);
  if (!path.empty() && path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = WithTrailingSlash(cwd) + path;
  }
  // The folder as it is used and stored: "/opt/T/." and "/opt//T" are "/opt/T/".
  path = PlainFolder(path);
  uint64_t free_bytes = 0;
  if (!System().FreeBytes(path, &free_bytes)) {
    ShowMessage(StringTable::kSetup, setup_ids::kBadDrive, setup_ids::kProductName,
                platform::MB_OK);
    return false;
  }
  if (free_bytes / (uint64_t{1} << 20) >= static_cast<uint64_t>(required_mb)) return true;
  ShowMessage(StringTable::kSetup, setup_ids::kDiskScarce, setup_ids::kProductName,
              platform::MB_OK);
  return false;
}

uint32_t CheckInstallFolderLength(const std::string& folder) {
  return folder.size() > kMaxInstallFolder ? setup_ids::kImproperPath : 0;
}

std::optional<std::string> BrowsedInstallPath(const std::string& chosen) {
  if (chosen.empty()) return std::nullopt;
  return WithTrailingSlash(chosen) + "TovaskDict/";
}

int ProgressBarRight(int position) {
  // Past 200 steps (a total that 200 does not divide) the bar stays full, inside its frame.
  return 76 + std::clamp(position, 0, 200) * 648 / 200;
}

}  // namespace install
