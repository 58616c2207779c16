#include "install/product_helpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "install/install_folder.h"
#include "install/install_layout.h"
#include "install/paths.h"
#include "install/system_services.h"
#include "platform/file_util.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "search/product_registry.h"
#include "platform/text.h"

namespace install {
namespace {

constexpr char kSystemctl[] = "/usr/bin/systemctl";
// filelist.txt is a short list; a larger file is not one.
constexpr size_t kMaxListBytes = 4 << 20;
constexpr int kNoList = 9999;

// A line on stderr, after the name of the running tool.
void TellTerminal(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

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

// The report of paths that could not be removed. The listed entries share a fixed room (FileNum
// x 50 bytes): a line that no longer fits is counted instead. The install folder's own line is
// kept outside that room, so it always shows.
class FailureReport {
 public:
  explicit FailureReport(size_t capacity) : capacity_(capacity) {}
  void Add(std::string_view what, const std::string& path) {
    const std::string line = Line(what, path);
    if (text_.size() + line.size() > capacity_) {
      ++dropped_;
      return;
    }
    text_ += line;
  }
  void AddFolder(std::string_view what, const std::string& path) { folder_ = Line(what, path); }
  std::string Finish() const {
    std::string out = text_;
    if (dropped_ > 0) out += "... and " + std::to_string(dropped_) + " more\r\n";
    return out + folder_;
  }

 private:
  static std::string Line(std::string_view what, const std::string& path) {
    std::string line(what);
    line += '"';
    line += path;
    line += "\"\r\n";
    return line;
  }

  size_t capacity_;
  std::string text_;
  std::string folder_;
  int dropped_ = 0;
};

constexpr char kFileFailure[] = "Failed to delete file ";
constexpr char kFolderFailure[] = "Failed to delete directory ";

// Removes `entry` (relative, confined) below the install folder `root`. Every folder on the way
// is opened without following links and the last component is removed as itself, so a link
// planted in the install folder never leads the deletion outside it. nullptr when nothing is
// left there, else the report's words for the failure.
const char* RemoveEntry(int root, const std::string& entry) {
  std::string leaf;
  errno = 0;
  const Fd parent = OpenParentNoFollow(root, entry, &leaf);
  if (!parent.valid()) return errno == ENOENT ? nullptr : kFileFailure;
  struct stat st {};
  if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? nullptr : kFileFailure;
  }
  if (S_ISDIR(st.st_mode)) {
    ::usleep(10 * 1000);
    return ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0 ? nullptr : kFolderFailure;
  }
  return ::unlinkat(parent.get(), leaf.c_str(), 0) == 0 ? nullptr : kFileFailure;
}

// "a, b, c and 4 more": a few of the names in the open folder `dir`, sorted, for a message;
// empty when the folder cannot be read.
std::string SomeNamesIn(int dir, size_t shown) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string();
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return std::string();
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string out;
  for (size_t i = 0; i < names.size() && i < shown; ++i) out += (i > 0 ? ", " : "") + names[i];
  if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
  return out;
}

// "regsvr32:" and its arguments, as a report about one run begins.
std::string RegistrationLine(const std::vector<std::string>& argv) {
  std::string line = "regsvr32:";
  for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
  return line;
}

// Reports a regsvr32 run that did not succeed. The installer tools show no box for it; an
// administrator running them from a terminal still learns which control is not (un)registered.
void ReportRegistration(const std::vector<std::string>& argv, int status, int error) {
  if (status == 0) return;
  std::string line = RegistrationLine(argv);
  if (status < 0) {
    line += ": cannot be started (" + std::string(std::strerror(error)) + ")";
  } else {
    line += ": failed with status " + std::to_string(status);
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A regsvr32 the tools would not run: the folder or the program could be changed by somebody
// other than root.
void ReportRefusedRegistration(const std::vector<std::string>& argv, const std::string& why) {
  std::fprintf(stderr, "%s: not run: %s\n", RegistrationLine(argv).c_str(), why.c_str());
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

namespace {

// The text of a desktop entry; false when a text cannot be carried.
bool DesktopEntryText(const std::string& target, const std::string& description,
                      const std::vector<std::string>& arguments, const std::string& icon,
                      const std::string& comment, std::string* text) {
  std::string exec = QuoteExecArgument(target);
  for (const std::string& a : arguments) exec += ' ' + QuoteExecArgument(a);
  std::string exec_value, name_value, icon_value, comment_value;
  if (!EscapeDesktopString(exec, &exec_value) || !EscapeDesktopString(description, &name_value) ||
      !EscapeDesktopString(icon, &icon_value) ||
      !EscapeDesktopString(comment.empty() ? description : comment, &comment_value)) {
    return false;
  }
  *text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  *text += "Name=" + name_value + "\n";
  *text += "Comment=" + comment_value + "\n";
  *text += "Exec=" + exec_value + "\n";
  if (!icon_value.empty()) *text += "Icon=" + icon_value + "\n";
  *text += "Terminal=false\n";
  return true;
}

}  // namespace

bool CreateShortcutAt(int dir, const std::string& leaf, const std::string& target,
                      const std::string& description, const std::vector<std::string>& arguments,
                      const std::string& icon, const std::string& comment) {
  std::string text;
  if (!DesktopEntryText(target, description, arguments, icon, comment, &text)) {
    errno = EINVAL;
    return false;
  }
  return WriteFileAt(dir, leaf, text, 0644);
}

bool CreateShortcut(const std::string& target, const std::string& link_path,
                    const std::string& description, const std::vector<std::string>& arguments,
                    const std::string& icon, const std::string& comment) {
  const size_t slash = link_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : link_path.substr(0, slash + 1);
  const Fd dir = OpenFolderNoFollow(folder);
  return dir.valid() && CreateShortcutAt(dir.get(), link_path.substr(slash + 1), target,
                                         description, arguments, icon, comment);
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

namespace {

// The list's text, decoded once: a list of thousands of entries is read key by key. `shown` names
// the file in *why.
bool ParseInstalledFileList(const std::string& bytes, const std::string& shown,
                            InstalledFileList* list, std::string* why) {
  const platform::ProfileReader reader(bytes);
  static constexpr char16_t kSection[] = u"Installed Files";
  static constexpr char16_t kAbsent[] = u"\x01";
  const std::u16string num = reader.Read(kSection, u"FileNum", kAbsent, 32);
  // A key that is there without a number lists nothing; the install folder is still removed.
  const int count = num == kAbsent ? kNoList : num.empty() ? 0 : platform::AtoI(num);
  if (count == kNoList) {
    *why = shown + ": has no FileNum in its section [Installed Files]";
    return false;
  }
  list->count = count;
  list->entries.clear();
  // A line of the list holds at most one key, so its lines bound the entries worth asking for,
  // whatever FileNum claims.
  const int last =
      static_cast<int>(std::min<int64_t>(count, static_cast<int64_t>(reader.line_count())));
  for (int i = 1; i <= last; ++i) {
    const std::u16string key = platform::Format(u"FileName%d", {i});
    const std::u16string entry = reader.Read(kSection, key, u"KeyNotFound", 260);
    if (entry != u"KeyNotFound") list->entries.push_back(platform::Utf16ToUtf8(entry));
  }
  return true;
}

// Reads filelist.txt from the checked install folder `dir` (named `folder` in *why), through
// that descriptor and only when it is root's and writable by nobody else: kReady, kNoList, or
// kUnsafe for a list somebody else could have written.
InstalledFolder ReadTrustedFileList(int dir, const std::string& folder, InstalledFileList* list,
                                    std::string* why) {
  const std::string shown = WithTrailingSlash(folder) + kFileListName;
  errno = 0;
  const Fd fd(::openat(dir, kFileListName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    const int e = errno;
    if (e == ELOOP) {
      *why = shown + ": is a symbolic link, which may lead to anybody's list";
      return InstalledFolder::kUnsafe;
    }
    *why = shown + (e == ENOENT ? std::string(": is missing")
                                : std::string(": cannot be opened: ") + std::strerror(e));
    return InstalledFolder::kNoList;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = shown + ": is not a regular file";
    return InstalledFolder::kNoList;
  }
  // Whoever can write the list chooses what root deletes: only root's own, as the folder is.
  if (const char* fault = OwnerOnlyFault(fd.get(), false)) {
    *why = shown + ": " + fault + ", who could have listed anything in it to be deleted";
    return InstalledFolder::kUnsafe;
  }
  std::string bytes;
  if (!platform::ReadOpenFile(fd.get(), st, kMaxListBytes, &bytes)) {
    *why = shown + ": cannot be read, or is not a list";
    return InstalledFolder::kNoList;
  }
  return ParseInstalledFileList(bytes, shown, list, why) ? InstalledFolder::kReady
                                                        : InstalledFolder::kNoList;
}

}  // namespace

bool ReadInstalledFileList(const std::string& path, InstalledFileList* list, std::string* why) {
  std::string bytes;
  if (!platform::ReadWholeFile(path, kMaxListBytes, &bytes)) {
    struct stat st {};
    *why = path + (::lstat(path.c_str(), &st) != 0 ? ": is missing"
                                                   : ": cannot be read, or is not a list");
    return false;
  }
  return ParseInstalledFileList(bytes, path, list, why);
}

bool DeleteListedFiles(int root, const std::string& install_folder, const InstalledFileList& list,
                       const std::string& list_name, const std::string& keep,
                       KeptInstall kept_is) {
  FailureReport report(static_cast<size_t>(std::max(list.count, 0)) * 50);
  bool complete = true;
  auto failed = [&](const char* what, const std::string& path, const std::string& why) {
    report.Add(what, path);
    TellTerminal(path + ": not deleted: " + why);
    complete = false;
  };
  const std::string folder = PlainPath(install_folder);
  const std::string kept = keep.empty() ? std::string() : PlainPath(keep);
  // Which of the two installs of a reinstall into another folder this one is, and which stays.
  const bool removing_earlier = kept_is == KeptInstall::kNew;
  const std::string kept_one = removing_earlier ? "the new install" : "the earlier install";
  const std::string this_one = removing_earlier ? "the earlier install" : "the new install";
  // Walks below the install folder follow no link, so a path lies where its text says.
  auto in_kept = [&](const std::string& path) {
    return !kept.empty() && PathWithin(PlainPath(path), kept);
  };
  bool lists_itself = false;
  for (const std::string& listed : list.entries) {
    std::string entry = listed;
    // The list lies in a folder that outlives the install; it must not reach outside it.
    if (!ConfineRelativePath(&entry) || PathComponents(entry).empty()) {
      failed(kFileFailure, install_folder + listed, "the entry leaves the install folder");
      continue;
    }
    if (in_kept(install_folder + entry)) {
      TellTerminal(install_folder + entry + ": kept: it lies in " + kept_one + "'s folder " + kept);
      continue;
    }
    if (entry == list_name) {
      lists_itself = true;
      continue;
    }
    errno = ENOENT;
    const char* failure = root >= 0 ? RemoveEntry(root, entry) : kFileFailure;
    if (failure != nullptr) failed(failure, install_folder + entry, std::strerror(errno));
  }
  if (lists_itself) {
    if (!complete) {
      TellTerminal(install_folder + list_name + ": kept, so that the removal can be run again");
    } else if (const char* failure = root >= 0 ? RemoveEntry(root, list_name) : kFileFailure) {
      failed(failure, install_folder + list_name, std::strerror(errno));
    }
  }
  if (!kept.empty() && PathWithin(kept, folder)) {
    // The new install lies inside it: the folder stays for it, and nothing of the earlier one.
    TellTerminal(folder + ": kept: it is " + this_one + "'s folder, and " + kept_one + " " + kept +
                 " lies in it" +
                 (removing_earlier ? "; it is removed with that install, once it is empty" : ""));
  } else {
    int error = 0;
    const FolderRemoval removal = RemoveInstallFolder(folder, root, &error);
    const bool holds_files = removal == FolderRemoval::kHoldsFiles;
    if (removal != FolderRemoval::kRemoved && removal != FolderRemoval::kGone) {
      report.AddFolder("Failed to delete directory  ", folder);
    }
    const std::string names = root >= 0 ? SomeNamesIn(root, 3) : std::string();
    const std::string not_ours = "files that " + list_name + " does not list" +
                                 (names.empty() ? std::string() : " (" + names + ")") +
                                 ", which are not the product's";
    if (removal == FolderRemoval::kMountPoint && complete) {
      // A folder that is the root of a file system of its own cannot be removed while it is
      // mounted; what was installed in it is gone, and so is the install.
      TellTerminal(folder + ": kept: it is a mount point (the root of a file system of its own), "
                   "which cannot be removed; everything installed in it was removed" +
                   (names.empty() ? std::string() : "; it still holds " + not_ours));
    } else if (holds_files && complete) {
      // Every listed entry is gone, the list among them: what is left was never the product's
      // (a user's own files), and the removal of the install is complete. Counted as a failure,
      // it would keep RootPath on a folder without its list, which no later run could finish.
      TellTerminal(folder + ": kept: it holds " + not_ours +
                   "; move away what is still wanted, then remove the folder by hand");
    } else if (removal != FolderRemoval::kRemoved && removal != FolderRemoval::kGone) {
      TellTerminal(folder + ": not deleted: " +
                   (holds_files ? std::string("it still holds files")
                                : std::string(std::strerror(error))));
      complete = false;
    }
  }
  const std::string text = report.Finish();
  if (!text.empty()) ShowFixed(platform::Utf8ToUtf16(text));
  return complete;
}

bool DeleteInstalledFiles(const std::string& install_folder, const std::string& list_name) {
  InstalledFileList list;
  std::string why;
  if (!ReadInstalledFileList(install_folder + list_name, &list, &why)) return false;
  const Fd root = OpenFolderNoFollow(install_folder);
  DeleteListedFiles(root.get(), install_folder, list, list_name);
  return true;
}

bool FolderIsEmpty(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  // A folder that could not be read to its end is not known to be empty.
  if (errno != 0) empty = false;
  ::closedir(d);
  return empty;
}

FolderRemoval RemoveInstallFolder(const std::string& folder, int dir, int* error) {
  *error = System().RemoveFolder(PlainPath(folder));
  if (*error == 0) return FolderRemoval::kRemoved;
  if (*error == ENOENT) return FolderRemoval::kGone;
  if (*error == EBUSY) return FolderRemoval::kMountPoint;
  // A folder on another device than the folder above it is the root of a file system, whatever
  // rmdir said first.
  struct stat self {}, parent {};
  if (dir >= 0 && ::fstat(dir, &self) == 0 &&
      ::fstatat(dir, "..", &parent, AT_SYMLINK_NOFOLLOW) == 0 && self.st_dev != parent.st_dev) {
    return FolderRemoval::kMountPoint;
  }
  if (*error == ENOTEMPTY || *error == EEXIST) return FolderRemoval::kHoldsFiles;
  return FolderRemoval::kFailed;
}

InstalledFolder CheckInstalledFolder(const std::string& folder, Fd* dir, InstalledFileList* list,
                                     std::string* why) {
  const std::string path = PlainPath(folder);
  // Nothing there to run or delete: an earlier run removed it and stopped before the end.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    *why = path + ": is no longer there";
    return InstalledFolder::kGone;
  }
  // A folder that someone else could have swapped (through a folder above it that they can
  // change) may hold their regsvr32 and their list of files.
  Fd checked = OpenCheckedFolder(path, why);
  if (!checked.valid()) return InstalledFolder::kUnsafe;
  // Without its list nothing could find the installed files again; read from the folder that was
  // checked, so the list is the one in it, whatever happens to the path meanwhile.
  InstalledFolder state = ReadTrustedFileList(checked.get(), path, list, why);
  // Nothing left in it, its list included: a run before this one removed the install and could
  // not remove the folder (a mount point); only the folder and the registry are left to finish.
  if (state == InstalledFolder::kNoList && FolderIsEmpty(checked.get())) {
    *why = path + ": is empty and holds no " + kFileListName +
           ": the install in it was removed before";
    state = InstalledFolder::kEmpty;
  }
  if (state == InstalledFolder::kReady || state == InstalledFolder::kEmpty) {
    *dir = std::move(checked);
  }
  return state;
}

bool InstalledFileExists(int dir, const std::string& file) {
  struct stat st {};
  return dir >= 0 && ::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {
constexpr char kKeptEarlierFolderValue[] = "KeptEarlierFolder";
}  // namespace

bool RecordKeptEarlierFolder(const std::string& folder, std::string* why) {
  platform::RegKey key;
  if (key.Open(velsearch::kProductKey, platform::RegKey::kWrite) != platform::RegStatus::kOk ||
      key.SetString(kKeptEarlierFolderValue, PlainFolder(folder)) != platform::RegStatus::kOk) {
    *why = std::string(velsearch::kProductKey) + "\\" + kKeptEarlierFolderValue +
           ": cannot be written";
    return false;
  }
  return true;
}

void RemoveKeptEarlierFolder(const std::string& removed, const std::string& still_in_it) {
  platform::RegKey key;
  std::string kept;
  if (key.Open(velsearch::kProductKey, platform::RegKey::kWrite) != platform::RegStatus::kOk ||
      key.QueryString(kKeptEarlierFolderValue, &kept) != platform::RegStatus::kOk ||
      kept.empty()) {
    return;
  }
  const std::string folder = PlainPath(kept);
  // Another install's folder lying in it still needs it; the record waits for that one.
  if (!PathWithin(PlainPath(removed), folder) || PlainPath(removed) == folder) return;
  if (!still_in_it.empty() && PathWithin(PlainPath(still_in_it), folder)) return;
  key.DeleteValue(kKeptEarlierFolderValue);
  const std::string shown = folder + ": the earlier install's folder, kept while the install in " +
                            PlainFolder(removed) + " lay in it";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return;
  std::string why;
  const Fd dir = OpenCheckedFolder(folder, &why);
  if (!dir.valid()) {
    TellTerminal(shown + ", was not removed: " + why);
    return;
  }
  if (!FolderIsEmpty(dir.get())) {
    TellTerminal(shown + ", was not removed: it holds " + SomeNamesIn(dir.get(), 3) +
                 ", which are not the product's; move away what is still wanted, then remove the "
                 "folder by hand");
    return;
  }
  int error = 0;
  switch (RemoveInstallFolder(folder, dir.get(), &error)) {
    case FolderRemoval::kRemoved:
    case FolderRemoval::kGone:
      TellTerminal(shown + ", is empty now and was removed");
      return;
    case FolderRemoval::kMountPoint:
      TellTerminal(shown + ", is empty now and is left: it is a mount point");
      return;
    case FolderRemoval::kHoldsFiles:
    case FolderRemoval::kFailed:
      TellTerminal(shown + ", was not removed: " + std::strerror(error));
      return;
  }
}

bool SameFolder(const std::string& a, const std::string& b) {
  if (PlainFolder(a) == PlainFolder(b)) return true;
  const Fd fa = OpenFolderNoFollow(a), fb = OpenFolderNoFollow(b);
  struct stat sa {}, sb {};
  return fa.valid() && fb.valid() && ::fstat(fa.get(), &sa) == 0 && ::fstat(fb.get(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {
constexpr char kReinstallNewValue[] = "ReinstallNewFolder";
constexpr char kReinstallEarlierValue[] = "ReinstallEarlierFolder";
}  // namespace

bool RecordReinstall(const std::string& earlier, const std::string& installed, std::string* why) {
  platform::RegKey key;
  if (key.Open(velsearch::kProductKey, platform::RegKey::kWrite) != platform::RegStatus::kOk) {
    *why = std::string(velsearch::kProductKey) + ": cannot be opened to record the reinstall";
    return false;
  }
  // The new folder first: until the earlier one is recorded too, RootPath names the earlier one,
  // and the new one is the one to go.
  auto write = [&](const char* name, const std::string& folder) {
    if (key.SetString(name, PlainFolder(folder)) == platform::RegStatus::kOk) return true;
    *why = std::string(velsearch::kProductKey) + "\\" + name + ": cannot be written";
    return false;
  };
  if (!write(kReinstallNewValue, installed) || !write(kReinstallEarlierValue, earlier)) return false;
  return true;
}

ReinstallRecord ReadReinstallRecord() {
  ReinstallRecord record;
  platform::RegKey key;
  if (key.Open(velsearch::kProductKey) != platform::RegStatus::kOk) return record;
  std::string value;
  if (key.QueryString(kReinstallNewValue, &value) == platform::RegStatus::kOk && !value.empty()) {
    record.installed = PlainFolder(value);
  }
  value.clear();
  if (key.QueryString(kReinstallEarlierValue, &value) == platform::RegStatus::kOk &&
      !value.empty()) {
    record.earlier = PlainFolder(value);
  }
  return record;
}

void ForgetReinstall() {
  platform::RegKey key;
  if (key.Open(velsearch::kProductKey, platform::RegKey::kWrite) != platform::RegStatus::kOk) return;
  key.DeleteValue(kReinstallEarlierValue);
  key.DeleteValue(kReinstallNewValue);
}

bool RemoveInstallNotInForce(const std::string& folder, const std::string& in_force,
                             KeptInstall in_force_is, bool in_force_stays, std::string* why) {
  why->clear();
  const std::string this_one =
      in_force_is == KeptInstall::kNew ? "the earlier install" : "the new install";
  const std::string kept_one =
      in_force_is == KeptInstall::kNew ? "the new install" : "the earlier install";
  const std::string plain = PlainPath(folder);
  const std::string force = in_force.empty() ? std::string() : PlainPath(in_force);
  const bool holds_in_force = !force.empty() && PathWithin(force, plain) && force != plain;
  const bool inside_in_force = !force.empty() && PathWithin(plain, force);
  // What lies in the folder in force is that install's, whatever this one's list says; it goes
  // only with that install.
  if (inside_in_force && in_force_stays) {
    *why = this_one + " in " + folder + " was not removed: it lies in " + kept_one + "'s folder " +
           in_force + "; remove what of it is not " + kept_one + "'s by hand, or run UnInstall";
    return false;
  }
  // A registration must not outlive its library. Its regsvr32 is not run: unregistering would
  // remove the classes the install in force registered under the same names.
  for (const char* control : kUninstallControls) RemoveRegistrationsOf(WithTrailingSlash(folder) + control);
  InstalledFileList list;
  std::string reason;
  Fd dir;
  switch (CheckInstalledFolder(folder, &dir, &list, &reason)) {
    case InstalledFolder::kReady:
      break;
    case InstalledFolder::kGone:
      RemoveKeptEarlierFolder(folder, in_force_stays ? in_force : std::string());
      return true;
    case InstalledFolder::kEmpty: {
      // A run before this one removed it and could not remove the folder (a mount point, or one
      // it did not come to): what is left of it goes now, if it can.
      int error = 0;
      RemoveInstallFolder(folder, dir.get(), &error);
      RemoveKeptEarlierFolder(folder, in_force_stays ? in_force : std::string());
      return true;
    }
    case InstalledFolder::kUnsafe:
      *why = this_one + " in " + folder + " was not removed: " + reason;
      return false;
    case InstalledFolder::kNoList:
      // Nothing in it can be told to be the product's any more.
      *why = this_one + " in " + folder + " was not removed: " + reason +
             "; what is left in it is not known to be the product's: remove it by hand";
      return true;
  }
  if (!DeleteListedFiles(dir.get(), folder, list, kFileListName,
                         holds_in_force ? in_force : std::string(), in_force_is)) {
    *why = this_one + " in " + folder + " was not all removed; what stays is named above";
    return false;
  }
  RemoveKeptEarlierFolder(folder, in_force_stays ? in_force : std::string());
  // Its folder stays for the install in force inside it, and goes with that one once empty.
  if (holds_in_force && !RecordKeptEarlierFolder(folder, &reason)) {
    *why = reason;
    return false;
  }
  return true;
}

bool FinishInterruptedReinstall(const std::string& in_force, bool in_force_stays,
                                bool* new_abandoned, std::vector<std::string>* told) {
  if (new_abandoned != nullptr) *new_abandoned = false;
  const ReinstallRecord record = ReadReinstallRecord();
  if (record.empty()) return true;
  bool done = true;
  for (const std::string* folder : {&record.installed, &record.earlier}) {
    if (folder->empty() || (!in_force.empty() && SameFolder(*folder, in_force))) continue;
    const bool is_new = folder == &record.installed;
    told->push_back("the reinstall from " +
                    (record.earlier.empty() ? std::string("an earlier folder") : record.earlier) +
                    " into " + (record.installed.empty() ? std::string("another folder") : record.installed) +
                    " was not finished; RootPath names " +
                    (in_force.empty() ? std::string("no install") : in_force) + ", so " +
                    (is_new ? "the new install" : "the earlier install") + " in " + *folder +
                    " is removed now");
    std::string why;
    if (!RemoveInstallNotInForce(*folder, in_force,
                                 is_new ? KeptInstall::kEarlier : KeptInstall::kNew,
                                 in_force_stays, &why)) {
      done = false;
    }
    if (!why.empty()) told->push_back(why);
    if (is_new && new_abandoned != nullptr) *new_abandoned = true;
  }
  if (done) ForgetReinstall();
  return done;
}

RegistrationRun RunRegsvr32(const std::string& folder, const std::string& file,
                            bool unregister) {
  const std::string dir = WithTrailingSlash(folder);
  std::vector<std::string> argv = {dir + kRegsvr32File};
  if (unregister) argv.push_back("/u");
  argv.push_back("/s");
  // One argument however many blanks the folder holds: there is no shell to split it.
  argv.push_back(dir + file);
  std::string why;
  const Fd checked = OpenCheckedFolder(dir, &why);
  Fd program;
  if (checked.valid()) program = OpenTrustedProgram(checked.get(), kRegsvr32File, &why);
  if (!program.valid()) {
    ReportRefusedRegistration(argv, why);
    return RegistrationRun::kNotStarted;
  }
  int error = 0;
  const int status = System().RunOpenedAndWait(program.get(), argv, &error);
  ReportRegistration(argv, status, error);
  if (status < 0) return RegistrationRun::kNotStarted;
  return status == 0 ? RegistrationRun::kSucceeded : RegistrationRun::kFailed;
}

int RemoveRegistrationsOf(const std::string& library) {
  platform::RegKey classes;
  std::vector<std::string> ids;
  if (classes.Open("HKCR\\CLSID", platform::RegKey::kWrite) != platform::RegStatus::kOk ||
      classes.EnumSubkeys(&ids) != platform::RegStatus::kOk) {
    return 0;
  }
  int removed = 0;
  for (const std::string& id : ids) {
    platform::RegKey server;
    std::string path, progid;
    if (server.Open("HKCR\\CLSID\\" + id + "\\InprocServer32") != platform::RegStatus::kOk ||
        server.QueryString("", &path) != platform::RegStatus::kOk ||
        PlainPath(path) != PlainPath(library)) {
      continue;
    }
    platform::RegKey prog;
    if (prog.Open("HKCR\\CLSID\\" + id + "\\ProgID") == platform::RegStatus::kOk &&
        prog.QueryString("", &progid) == platform::RegStatus::kOk && !progid.empty() &&
        progid.find('\\') == std::string::npos) {
      // Only a ProgID that still names this class: another library may have taken it over.
      platform::RegKey prog_class, root;
      std::string named;
      if (prog_class.Open("HKCR\\" + progid + "\\CLSID") == platform::RegStatus::kOk &&
          prog_class.QueryString("", &named) == platform::RegStatus::kOk && named == id &&
          root.Open("HKCR", platform::RegKey::kWrite) == platform::RegStatus::kOk) {
        root.DeleteTree(progid);
      }
    }
    if (classes.DeleteTree(id) == platform::RegStatus::kOk) ++removed;
  }
  return removed;
}

}  // namespace install
