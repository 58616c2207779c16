#include "install/product_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "install/paths.h"
#include "install/system_services.h"
#include "platform/file_util.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace install {
namespace {

constexpr char kSystemctl[] = "/usr/bin/systemctl";
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// filelist.txt is a short list; a larger file is not one.
constexpr size_t kMaxListBytes = 4 << 20;
constexpr int kNoList = 9999;

void ShowFixed(const std::u16string& text) {
  platform::ShowMessageBox(text, kHelperCaption, platform::MB_OK);
}

bool ExecNeedsQuotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    switch (c) {
      case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<':
      case '~': case '|': case '&': case ';': case '$': case '*': case '?': case '#':
      case '(': case ')': case '`':
        return true;
      default:
        break;
    }
  }
  return false;
}

// A line of filelist.txt counts as at most one key, so the number of lines bounds the entries
// worth asking for, whatever FileNum claims.
int CountLines(std::string_view text) {
  int n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

// The report of paths that could not be removed, held to a fixed size: a line that no longer
// fits is counted instead, and the count closes the report.
class FailureReport {
 public:
  explicit FailureReport(size_t capacity) : capacity_(capacity) {}
  void Add(std::string_view what, const std::string& path) {
    std::string line(what);
    line += '"';
    line += path;
    line += "\"\r\n";
    if (text_.size() + line.size() > capacity_) {
      ++dropped_;
      return;
    }
    text_ += line;
  }
  std::string Finish() const {
    std::string out = text_;
    if (dropped_ > 0) out += "... and " + std::to_string(dropped_) + " more\r\n";
    return out;
  }

 private:
  size_t capacity_;
  std::string text_;
  int dropped_ = 0;
};

std::string SystemFolder() {
  const char* dir = std::getenv("ETOVASK_SYSTEM_DIR");
  if (dir != nullptr && dir[0] == '/') return WithTrailingSlash(dir);
  return System().ProgramFolder();
}

}  // namespace

bool IsAdministrator() { return System().EffectiveUid() == 0; }

void RebootSystem() {
  int error = 0;
  const int rc = System().RunAndWait({kSystemctl, "reboot"}, &error);
  if (rc != 0) {
    ShowFixed(platform::Format(u"ExitWindowEx : Error Code(%d)", {rc < 0 ? error : rc}));
  }
}

bool EscapeDesktopString(std::string_view value, std::string* out) {
  out->clear();
  for (char c : value) {
    switch (c) {
      case '\0': return false;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default: *out += c; break;
    }
  }
  // A leading blank would be trimmed by readers.
  if (!out->empty() && out->front() == ' ') out->replace(0, 1, "\\s");
  return true;
}

std::string QuoteExecArgument(std::string_view arg) {
  std::string out;
  const bool quote = ExecNeedsQuotes(arg);
  if (quote) out += '"';
  for (char c : arg) {
    // A literal percent sign would be read as a field code.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

bool CreateShortcut(const std::string& target, const std::string& link_path,
                    const std::string& description, const std::vector<std::string>& arguments) {
  std::string exec = QuoteExecArgument(target);
  for (const std::string& a : arguments) exec += ' ' + QuoteExecArgument(a);
  std::string exec_value, name_value;
  if (!EscapeDesktopString(exec, &exec_value) || !EscapeDesktopString(description, &name_value)) {
    return false;
  }
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + name_value + "\n";
  text += "Comment=" + name_value + "\n";
  text += "Exec=" + exec_value + "\n";
  text += "Terminal=false\n";
  if (!platform::WriteFileAtomically(link_path, text)) return false;
  return ::chmod(link_path.c_str(), 0644) == 0;
}

int ShowMessage(StringTable table, uint32_t text_id, uint32_t caption_id, unsigned type) {
  const std::u16string caption = LoadToolString(table, caption_id);
  const std::u16string text = LoadToolString(table, text_id);
  return platform::ShowMessageBox(text, caption, type);
}

bool MoveOffInstallMedia() {
  std::string tmp = System().TempFolder();
  if (tmp.empty()) tmp = "/";
  return System().ChangeFolder(tmp);
}

bool InstallFolderHook(const std::string&, const std::string&) { return true; }

bool DeleteInstalledFiles(const std::string& install_folder, const std::string& list_name) {
  std::string list;
  if (!platform::ReadWholeFile(install_folder + list_name, kMaxListBytes, &list)) return false;
  static constexpr char16_t kSection[] = u"Installed Files";
  static constexpr char16_t kAbsent[] = u"\x01";
  const std::u16string num = platform::ReadProfileString(list, kSection, u"FileNum", kAbsent, 32);
  const int count = (num == kAbsent || num.empty()) ? kNoList : platform::AtoI(num);
  if (count == kNoList) return false;

  const int last = std::min(count, CountLines(list));
  // The report holds FileNum x 50 bytes, and always room for the install folder's own line.
  FailureReport report(static_cast<size_t>(std::max(count, 0)) * 50 + 64 + install_folder.size());
  for (int i = 1; i <= last; ++i) {
    const std::u16string key = platform::Format(u"FileName%d", {i});
    const std::u16string entry16 =
        platform::ReadProfileString(list, kSection, key, u"KeyNotFound", 260);
    if (entry16 == u"KeyNotFound") continue;
    std::string entry = platform::Utf16ToUtf8(entry16);
    // The list lies in a folder that outlives the install; it must not reach outside it.
    if (!ConfineRelativePath(&entry) || entry.empty()) {
      report.Add("Failed to delete file ", install_folder + platform::Utf16ToUtf8(entry16));
      continue;
    }
    const std::string path = install_folder + entry;
    struct stat st {};
    // A symbolic link is removed as itself, never followed.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ::usleep(10 * 1000);
      if (::rmdir(path.c_str()) != 0) report.Add("Failed to delete directory ", path);
    } else if (::unlink(path.c_str()) != 0) {
      report.Add("Failed to delete file ", path);
    }
  }
  std::string folder = install_folder;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  if (::rmdir(folder.c_str()) != 0) report.Add("Failed to delete directory  ", folder);
  const std::string text = report.Finish();
  if (!text.empty()) ShowFixed(platform::Utf8ToUtf16(text));
  return true;
}

bool LookupStartMenu(std::string* folder) {
  std::string value;
  platform::RegKey machine;
  if (machine.Open(std::string("HKLM\\") + kShellFolders) == platform::RegStatus::kOk &&
      machine.QueryString("Common Start Menu", &value) == platform::RegStatus::kOk &&
      !value.empty() && value.size() < 260) {
    *folder = value;
    return true;
  }
  platform::RegKey user;
  if (user.Open(std::string("HKCU\\") + kShellFolders) == platform::RegStatus::kOk &&
      user.QueryString("Start Menu", &value) == platform::RegStatus::kOk && !value.empty() &&
      value.size() < 260) {
    *folder = value;
    return true;
  }
  return false;
}

std::string LinkFileName(uint32_t id) {
  return platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, id)) + ".desktop";
}

void RemoveStartMenuLinks(const std::string& start_menu) {
  const std::string product =
      WithTrailingSlash(start_menu) +
      platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, setup_ids::kProductName));
  for (uint32_t id : {setup_ids::kProductName, setup_ids::kUninstallLink,
                      setup_ids::kConfigurationLink, setup_ids::kServerLink,
                      setup_ids::kServerUninstallLink}) {
    ::unlink((product + "/" + LinkFileName(id)).c_str());
  }
  ::rmdir(product.c_str());
}

bool RunRegsvr32(const std::string& folder, const std::string& file, bool unregister) {
  std::vector<std::string> argv = {SystemFolder() + "regsvr32"};
  if (unregister) argv.push_back("/u");
  argv.push_back("/s");
  // One argument however many blanks the folder holds: there is no shell to split it.
  argv.push_back(WithTrailingSlash(folder) + file);
  int error = 0;
  return System().RunAndWait(argv, &error) >= 0;
}

}  // namespace install
