/*
 * Keeps a registry-like tree on disk: a key is a folder, its values are one text file inside it,
 * and names match without regard to ASCII case. A path is parsed into a hive and levels, which
 * OpenLevels walks folder by folder, keeping the stored spelling of each; later calls rebuild the
 * folder path from these levels. Reads parse the values file afresh and take no lock. Changes
 * first take the writers' lock; a value change then reloads the list, edits it and replaces the
 * file. A key may be open with no folder behind it: it lists as empty and refuses writes.
 */
#include "platform/registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/file_util.h"

namespace platform {

namespace {

constexpr const char* kDefaultRoot = "/var/lib/etovask/registry";
constexpr const char* kValuesFile = ".values";
constexpr const char* kValuesHeader = "etovask-registry 1";
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxValuesFile = 4 * 1024 * 1024;

struct Hive {
  const char* folder;
  const char* short_name;
  const char* long_name;
};
constexpr Hive kHives[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", "HKEY_LOCAL_MACHINE"},
    {"HKEY_CURRENT_USER", "HKCU", "HKEY_CURRENT_USER"},
};
// Positions in kHives, which RegKey keeps as its hive number and uses to index the table;
// reordering the table means changing these too.
constexpr int kHklm = 0;
constexpr int kHkcu = 1;

// Only A to Z are folded, so the bytes of UTF-8 letters compare as they are and the locale has no
// say: "É" and "é" are different names.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// An empty name must be refused: it encodes to nothing and would stand for the parent's own
// folder, which DeleteTree would then remove. A backslash would split the name in two when path()
// is parsed again. The length counts bytes before encoding.
bool ValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeyName) return false;
  for (char c : name) {
    if (c == '\\' || c == '\0') return false;
  }
  return true;
}

// Key names become folder names. '/' cannot appear in a file name, a leading '.' would collide
// with "." / ".." and the values file, and control characters make unreadable listings; those and
// '%' itself are written as %XX. Everything else, UTF-8 included, stays as it is.
std::string EncodeKeyName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The dot matters only in first place: "a.b" stays as it is, while ".a/b" becomes "%2Ea%2Fb".
    if (c == '%' || c == '/' || c < 0x20 || c == 0x7F || (i == 0 && c == '.')) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of EncodeKeyName; nullopt marks a directory entry that is no key. "a%2fb" decodes to
// "a/b", which encodes again as "a%2Fb", so that folder is passed over.
std::optional<std::string> DecodeKeyName(std::string_view file) {
  if (file.empty() || file[0] == '.') return std::nullopt;  // ".", "..", the values file, temps
  std::string out;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] != '%') {
      out += file[i];
      continue;
    }
    // Both digits must lie inside the name: in "a%2" the '%' is at 1 and 3 >= 3 refuses it, while
    // in "%2F" the test is 2 >= 3 and decoding goes on.
    if (i + 2 >= file.size()) return std::nullopt;
    const int hi = HexDigit(file[i + 1]);
    const int lo = HexDigit(file[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Only the one spelling this store writes counts, so a name maps to exactly one folder.
  if (EncodeKeyName(out) != file) return std::nullopt;
  return out;
}

// lstat judges the entry itself, so a symbolic link to a folder does not count as a folder and is
// not walked into as a key.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The stored name of `name` inside `folder`, matched ignoring case; nullopt when absent.
std::optional<std::string> FindSubkey(const std::string& folder, std::string_view name) {
  const std::string exact = EncodeKeyName(name);
  // Trying the exact spelling first saves reading the folder, and makes it win if two folders
  // differ only in case. The result is a decoded name, so callers encode it again to build a path.
  if (IsDirectory(folder + "/" + exact)) return std::string(name);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    std::optional<std::string> decoded = DecodeKeyName(e->d_name);
    if (!decoded || !EqualsNoCaseAscii(*decoded, name)) continue;
    if (!IsDirectory(folder + "/" + e->d_name)) continue;
    found = std::move(decoded);
    break;
  }
  ::closedir(d);
  return found;
}

// These words are the first column of the values file; renaming one would make the values already
// stored under it count as malformed.
const char* TypeName(RegType t) {
  switch (t) {
    case RegType::kSz: return "sz";
    case RegType::kExpandSz: return "expand_sz";
    case RegType::kBinary: return "binary";
    case RegType::kDword: return "dword";
    case RegType::kNone: break;
  }
  return "none";
}

std::optional<RegType> ParseType(std::string_view s) {
  // kNone is left out, so a line typed "none" is dropped like any unknown type.
  for (RegType t : {RegType::kSz, RegType::kExpandSz, RegType::kBinary, RegType::kDword}) {
    if (s == TypeName(t)) return t;
  }
  return std::nullopt;
}

// The values file holds one value per line: type, name and data separated by tabs, with
// backslash, tab, line ends and other control bytes escaped, so any byte string round-trips.
std::string Escape(std::string_view s) {
  // A carriage return goes out as "\x0d". No raw tab or newline from a name or its data reaches
  // the file, which is what lets ParseRegistryValues split on those bytes before it unescapes
  // anything.
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // The increment steps from the backslash to its letter. A backslash as the last byte has none,
    // and the whole string fails rather than losing a byte unnoticed.
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'x': {
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = HexDigit(s[i + 1]);
        const int lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool ValidDword(std::string_view s) {
  // Ten digits are enough for any 32-bit value and keep the sum below 10^10, so it cannot overflow
  // before the last comparison: "4294967295" passes, "4294967296" does not. Signs and spaces fail
  // as non-digits.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v <= 0xFFFFFFFFu;
}

}  // namespace

// Malformed lines are skipped: a damaged file loses those values, never the rest of the key.
std::vector<RegValue> ParseRegistryValues(std::string_view text) {
  std::vector<RegValue> values;
  bool first = true;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // Without a final newline nl is npos: substr then takes all that is left and the text is
    // emptied, so an unterminated last line still counts.
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (first) {
      first = false;
      // The header is skipped only when it matches; any other first line is tried as a value, so a
      // file without a header still loads.
      if (line == kValuesHeader) continue;
    }
    const size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    const std::optional<RegType> type = ParseType(line.substr(0, t1));
    std::optional<std::string> name = Unescape(line.substr(t1 + 1, t2 - t1 - 1));
    std::optional<std::string> data = Unescape(line.substr(t2 + 1));
    if (!type || !name || !data || name->size() > kMaxValueName) continue;
    if (*type == RegType::kDword && !ValidDword(*data)) continue;
    // Of two names equal but for case, the first in the file wins. This keeps names unique in the
    // list, on which SetValue and DeleteValue rely when they stop at the first match.
    bool duplicate = false;
    for (const RegValue& v : values) duplicate = duplicate || EqualsNoCaseAscii(v.name, *name);
    if (duplicate) continue;
    values.push_back(RegValue{std::move(*name), *type, std::move(*data)});
  }
  return values;
}

// Values keep their order in the list. A kNone value would be written as "none" and lost at the
// next load; SetValue refuses that type beforehand.
std::string SerializeRegistryValues(const std::vector<RegValue>& values) {
  std::string out = kValuesHeader;
  out += '\n';
  for (const RegValue& v : values) {
    out += TypeName(v.type);
    out += '\t';
    out += Escape(v.name);
    out += '\t';
    out += Escape(v.data);
    out += '\n';
  }
  return out;
}

namespace {

// The key whose values answer with the freedesktop menu folders unless the store holds its own.
bool IsShellFoldersKey(int hive, const std::vector<std::string>& levels) {
  static const char* const kPath[] = {"Software", "Microsoft", "Windows", "CurrentVersion",
                                      "Explorer", "Shell Folders"};
  // Exactly these six levels count, so a key below Shell Folders gets no defaults. Ignoring case
  // lets the levels be checked as the caller typed them, before any stored spelling is known.
  if (levels.size() != std::size(kPath)) return false;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (!EqualsNoCaseAscii(levels[i], kPath[i])) return false;
  }
  return hive == kHklm || hive == kHkcu;
}

std::optional<std::string> ShellFolderDefault(int hive, std::string_view name) {
  if (hive == kHklm) {
    if (EqualsNoCaseAscii(name, "Common Start Menu") || EqualsNoCaseAscii(name, "Common Programs")) {
      return std::string("/usr/local/share/applications");
    }
    return std::nullopt;
  }
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (EqualsNoCaseAscii(name, "Start Menu") || EqualsNoCaseAscii(name, "Programs")) {
    // Only absolute paths are taken from the environment. With XDG_DATA_HOME=/d, "Programs" gives
    // "/d/applications"; if it is unset or relative, HOME=/h gives "/h/.local/share/applications";
    // with neither, the value is not found.
    if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/applications";
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/applications";
    return std::nullopt;
  }
  if (EqualsNoCaseAscii(name, "Desktop") && home != nullptr && home[0] == '/') {
    return std::string(home) + "/Desktop";
  }
  return std::nullopt;
}

// Used on failures only: an errno of 0 also ends up as kIoError, so this never reports success.
RegStatus ErrnoStatus(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return RegStatus::kAccessDenied;
    case ENOENT: return RegStatus::kNotFound;
    default: return RegStatus::kIoError;
  }
}

// Writers of a store exclude each other through one lock file in the store's root: the
// writer's own regular file, mode 0600, in a folder that nobody else may write. No other user
// can open that file, so no other user can hold it, and a writer only ever waits for another
// writer of the store's owner, which holds it for one change. Readers never lock: every change
// lands whole through rename(). Nothing a user can open (a key's folder, a values file, the
// root) is ever locked, so a user holding any of them delays nobody.
//
// A store whose root or lock file someone else could have made or replaced is refused, with the
// reason kept for LastRegistryProblem() and said on stderr, rather than trusted or waited on.
constexpr const char* kWritersLockFile = ".writers.lock";

// One reason per thread. Writing calls clear it just before they take the lock, so a later failure
// of another kind leaves it empty; reads, and calls refused before that point, leave the old text
// standing.
thread_local std::string g_problem;

RegStatus Refuse(RegStatus status, std::string why) {
  g_problem = std::move(why);
  std::fprintf(stderr, "registry: %s\n", g_problem.c_str());
  return status;
}

// Holds the lock for the life of the object; the destructor drops it by closing the descriptor.
// flock ties a lock to one open of the file, so a second WritersLock waits for the first even in
// the same thread. Code that holds one must not call anything that takes another.
class WritersLock {
 public:
  WritersLock() = default;
  ~WritersLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  WritersLock(const WritersLock&) = delete;
  WritersLock& operator=(const WritersLock&) = delete;

  RegStatus Take() {
    const std::string root = RegistryRoot();
    const uid_t me = ::geteuid();
    struct stat st {};
    // The root may be a link only when it is ours or root's: a link someone else planted would
    // lead the writer wherever they like.
    if (::lstat(root.c_str(), &st) != 0) {
      // errno is copied first, because building the message may change it before both uses are
      // done.
      const int e = errno;
      return Refuse(ErrnoStatus(e), root + ": cannot be read: " + std::strerror(e));
    }
    if (S_ISLNK(st.st_mode) && st.st_uid != me && st.st_uid != 0) {
      return Refuse(RegStatus::kAccessDenied,
                    root + ": is a link of another user's; the store is not used");
    }
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (dir < 0) {
      const int e = errno;
      return Refuse(ErrnoStatus(e), root + ": cannot be opened: " + std::strerror(e));
    }
    const char* fault = nullptr;
    // fstat looks at the folder actually opened, and openat below starts from the same descriptor,
    // so the lock file is made in the folder that was checked even if the path is switched
    // meanwhile.
    if (::fstat(dir, &st) != 0) {
      fault = "cannot be read";
    } else if (st.st_uid != me && st.st_uid != 0) {
      fault = "belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      fault = "can be written by other users";
    }
    if (fault != nullptr) {
      ::close(dir);
      return Refuse(RegStatus::kAccessDenied,
                    root + ": " + fault +
                        ", who could replace the store or its writers' lock; the store is not "
                        "written");
    }
    // O_NOFOLLOW makes a link fail with ELOOP, and opening a folder for writing fails with EISDIR;
    // both are told apart below. The umask can only take bits away from 0600, so a newly made file
    // passes the mode test.
    fd_ = ::openat(dir, kWritersLockFile,
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int open_error = errno;
    ::close(dir);
    const std::string path = root + "/" + kWritersLockFile;
    if (fd_ < 0 && (open_error == ELOOP || open_error == EISDIR)) {
      return Refuse(RegStatus::kAccessDenied,
                    path + ": is a link or a folder, not a private file of the store's writer; "
                           "remove it and write again");
    }
    if (fd_ < 0) {
      return Refuse(ErrnoStatus(open_error),
                    path + ": cannot be opened: " + std::strerror(open_error));
    }
    // O_CREAT also opens a file that was there before, so type, owner and mode are checked
    // afterwards: 0600 & 077 is 0 and passes, 0640 & 077 leaves 040 and is refused. Unlike the
    // root folder, the file must belong to the caller itself; one owned by root stops any other
    // writer.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me ||
        (st.st_mode & 077) != 0) {
      return Refuse(RegStatus::kAccessDenied,
                    path + ": is not a private file of the store's writer (another user could "
                           "hold it); remove it and write again");
    }
    int r;
    // The wait has no time limit. A signal handler can interrupt it with EINTR, which is no
    // failure, so it starts again.
    while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      const int e = errno;
      return Refuse(RegStatus::kIoError, path + ": cannot be locked: " + std::strerror(e));
    }
    return RegStatus::kOk;
  }

 private:
  int fd_ = -1;
};

// Keys and values are read by every user's programs, whatever the umask of the writer.
constexpr mode_t kReadableFolder = 0755;
constexpr mode_t kReadableFile = 0644;

// The umask cuts the mode given to mkdir: under 077 the folder starts as 0700, and chmod brings it
// to 0755. On false, errno holds the cause for the caller, EEXIST included.
bool MakeReadableFolder(const std::string& path) {
  if (::mkdir(path.c_str(), kReadableFolder) != 0) return false;
  return ::chmod(path.c_str(), kReadableFolder) == 0;
}

// The folders of `path` that are missing, each made as MakeReadableFolder does.
void MakeReadableFolders(const std::string& path, std::error_code* ec) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : std::filesystem::path(path)) {
    partial /= part;
    if (partial.empty() || IsDirectory(partial.string())) continue;
    // EEXIST also covers a component that is a symbolic link, which IsDirectory does not count as
    // a folder, and one that another process made in between; the walk goes on past both.
    if (!MakeReadableFolder(partial.string()) && errno != EEXIST) {
      *ec = std::error_code(errno, std::generic_category());
      return;
    }
  }
}

}  // namespace

std::string LastRegistryProblem() { return g_problem; }

// Read at each call, also through Folder(), so changing the variable moves keys that are already
// open to the other store. An empty variable counts as unset.
std::string RegistryRoot() {
  const char* env = std::getenv("ETOVASK_REGISTRY_ROOT");
  return (env != nullptr && *env != '\0') ? std::string(env) : std::string(kDefaultRoot);
}

const char* RegStatusName(RegStatus s) {
  switch (s) {
    case RegStatus::kOk: return "ok";
    case RegStatus::kNotFound: return "not found";
    case RegStatus::kAccessDenied: return "access denied";
    case RegStatus::kWrongType: return "wrong type";
    case RegStatus::kInvalid: return "invalid name";
    case RegStatus::kNotEmpty: return "key has subkeys";
    case RegStatus::kIoError: return "I/O error";
  }
  return "?";
}

// Turns "HKCR\.txt" into the HKLM hive with the levels "SOFTWARE", "Classes" and ".txt"; a hive
// name alone gives no levels. On false the levels may hold the parts accepted so far, so neither
// output may be used.
bool ParseRegistryPath(std::string_view path, int* hive, std::vector<std::string>* levels) {
  levels->clear();
  std::vector<std::string_view> parts;
  while (true) {
    const size_t bs = path.find('\\');
    parts.push_back(path.substr(0, bs));
    if (bs == std::string_view::npos) break;
    path.remove_prefix(bs + 1);
  }
  // One trailing '\' is tolerated, as the original tools did.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view h = parts[0];
  if (EqualsNoCaseAscii(h, "HKCR") || EqualsNoCaseAscii(h, "HKEY_CLASSES_ROOT")) {
    *hive = kHklm;
    levels->push_back("SOFTWARE");
    levels->push_back("Classes");
  } else {
    bool found = false;
    for (int i = 0; i < static_cast<int>(std::size(kHives)); ++i) {
      if (EqualsNoCaseAscii(h, kHives[i].short_name) || EqualsNoCaseAscii(h, kHives[i].long_name)) {
        *hive = i;
        found = true;
      }
    }
    if (!found) return false;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    // Only one trailing empty part was dropped above, so an empty level in the middle or a second
    // trailing backslash fails here.
    if (!ValidKeyName(parts[i])) return false;
    levels->emplace_back(parts[i]);
  }
  return true;
}

// Opening or creating below a parent parses this text again, so it must stay in a form
// ParseRegistryPath accepts.
std::string RegKey::path() const {
  std::string p = kHives[hive_].short_name;
  for (const std::string& l : levels_) p += "\\" + l;
  return p;
}

std::string RegKey::Folder() const {
  std::string f = RegistryRoot() + "/" + kHives[hive_].folder;
  for (const std::string& l : levels_) f += "/" + EncodeKeyName(l);
  return f;
}

void RegKey::Close() {
  open_ = false;
  virtual_ = false;
  levels_.clear();
}

// Walks down from the hive's folder, swapping each level for its stored spelling so that Folder()
// needs no search later. The key is closed first and filled in only on success, so a failure
// leaves it closed. failed_level is the index of the level that could not be made or written, and
// 0 also when the root, lock or hive failed; the two levels HKCR adds are counted.
RegStatus RegKey::OpenLevels(int hive, std::vector<std::string> levels, Access access, bool create,
                             int* failed_level) {
  Close();
  if (failed_level != nullptr) *failed_level = -1;
  std::string folder = RegistryRoot() + "/" + kHives[hive].folder;
  std::vector<std::string> stored;
  // Declared outside the create block so that, once taken, the lock is held during the whole walk
  // below. Without create it is never taken.
  WritersLock lock;
  if (create) {
    g_problem.clear();
    std::error_code ec;
    // The root first, then nothing in it before the lock has vouched for it. Keys are made
    // under the lock, so no DeleteTree of another writer runs through them.
    MakeReadableFolders(RegistryRoot(), &ec);
    // This status stands only if the root is still no folder; once it is one, the result of Take
    // replaces it, even when an earlier step reported an error.
    RegStatus made = ec ? ErrnoStatus(ec.value()) : RegStatus::kIoError;
    if (IsDirectory(RegistryRoot())) made = lock.Take();
    if (made == RegStatus::kOk && !IsDirectory(folder) && !MakeReadableFolder(folder)) {
      const int e = errno;
      if (!IsDirectory(folder)) made = e == EEXIST ? RegStatus::kIoError : ErrnoStatus(e);
    }
    if (made != RegStatus::kOk) {
      if (failed_level != nullptr) *failed_level = 0;
      return made;
    }
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    std::optional<std::string> name = FindSubkey(folder, levels[i]);
    if (!name && create) {
      const std::string target = folder + "/" + EncodeKeyName(levels[i]);
      if (!MakeReadableFolder(target)) {
        const int e = errno;
        name = FindSubkey(folder, levels[i]);  // another writer may have made it meanwhile
        if (!name) {
          if (failed_level != nullptr) *failed_level = static_cast<int>(i);
          // EEXIST although no key was found means the name is taken by something that is not a
          // folder, such as a plain file or a link.
          return e == EEXIST ? RegStatus::kAccessDenied : ErrnoStatus(e);
        }
      } else {
        name = levels[i];
      }
    }
    if (!name) {
      // The shell folders answer for reading; writing needs a key in the store.
      if (!create && access == kRead && IsShellFoldersKey(hive, levels)) {
        hive_ = hive;
        // No folder exists to give a stored spelling, so the levels stay as the caller typed them.
        levels_ = std::move(levels);
        virtual_ = true;
        open_ = true;
        access_ = kRead;
        return RegStatus::kOk;
      }
      return RegStatus::kNotFound;
    }
    folder += "/" + EncodeKeyName(*name);
    stored.push_back(std::move(*name));
  }
  // A hive opened without levels may have no folder yet; that passes here, and the key becomes
  // virtual below.
  if (access == kWrite && IsDirectory(folder) && ::access(folder.c_str(), W_OK) != 0) {
    if (failed_level != nullptr) *failed_level = levels.empty() ? 0 : static_cast<int>(levels.size()) - 1;
    return RegStatus::kAccessDenied;
  }
  hive_ = hive;
  levels_ = std::move(stored);
  virtual_ = !IsDirectory(folder);  // only a hive that nothing was written to yet
  access_ = access;
  open_ = true;
  return RegStatus::kOk;
}

RegStatus RegKey::Open(std::string_view path, Access access) {
  int hive;
  std::vector<std::string> levels;
  if (!ParseRegistryPath(path, &hive, &levels)) {
    Close();
    return RegStatus::kInvalid;
  }
  return OpenLevels(hive, std::move(levels), access, false, nullptr);
}

RegStatus RegKey::Open(const RegKey& parent, std::string_view subpath, Access access) {
  // A closed parent is refused before this key is touched, while later failures close it. The path
  // is built as a new string first, so parent may be this very key. An empty subpath only adds a
  // trailing backslash, which the parser drops, so it opens the parent's key again.
  if (!parent.open_) return RegStatus::kInvalid;
  return Open(parent.path() + "\\" + std::string(subpath), access);
}

RegStatus RegKey::Create(std::string_view path, int* failed_level) {
  int hive;
  std::vector<std::string> levels;
  if (failed_level != nullptr) *failed_level = -1;
  if (!ParseRegistryPath(path, &hive, &levels)) {
    Close();
    if (failed_level != nullptr) *failed_level = 0;
    return RegStatus::kInvalid;
  }
  return OpenLevels(hive, std::move(levels), kWrite, true, failed_level);
}

RegStatus RegKey::Create(const RegKey& parent, std::string_view subpath, int* failed_level) {
  if (!parent.open_) return RegStatus::kInvalid;
  // failed_level counts from the hive, not from the parent: creating "C\D" below "HKLM\A\B" gives
  // 2 when C cannot be made.
  return Create(parent.path() + "\\" + std::string(subpath), failed_level);
}

RegStatus RegKey::Load(std::vector<RegValue>* values) const {
  values->clear();
  if (virtual_) return RegStatus::kOk;
  std::string text;
  const std::string file = Folder() + "/" + kValuesFile;
  if (!ReadWholeFile(file, kMaxValuesFile, &text)) {
    struct stat st;
    // A key without a values file is simply one with no values, but if its folder is gone too, the
    // key was deleted after it was opened. A file that exists and cannot be read must be an error,
    // or Modify would write an almost empty list over it.
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
      return IsDirectory(Folder()) ? RegStatus::kOk : RegStatus::kNotFound;
    }
    return RegStatus::kIoError;
  }
  *values = ParseRegistryValues(text);
  return RegStatus::kOk;
}

// The common path of SetValue and DeleteValue. Loading must come after the lock is taken,
// otherwise a change made by another writer in between would be overwritten. The edit runs with
// the lock held, and any status but kOk from it leaves the file untouched.
template <typename Edit>
RegStatus RegKey::Modify(Edit edit) {
  if (!open_) return RegStatus::kInvalid;
  if (access_ != kWrite) return RegStatus::kAccessDenied;
  // Decided when the key was opened: if the folder is made later, this key still refuses writes
  // until it is opened again.
  if (virtual_) return RegStatus::kNotFound;
  g_problem.clear();
  WritersLock lock;
  if (const RegStatus locked = lock.Take(); locked != RegStatus::kOk) return locked;
  std::vector<RegValue> values;
  RegStatus s = Load(&values);
  if (s != RegStatus::kOk) return s;
  s = edit(&values);
  if (s != RegStatus::kOk) return s;
  if (!WriteFileAtomically(Folder() + "/" + kValuesFile, SerializeRegistryValues(values),
                           kReadableFile)) {
    return ErrnoStatus(errno);
  }
  return RegStatus::kOk;
}

RegStatus RegKey::QueryValue(std::string_view name, RegValue* out) const {
  if (!open_) return RegStatus::kInvalid;
  std::vector<RegValue> values;
  const RegStatus s = Load(&values);
  if (s != RegStatus::kOk) return s;
  for (RegValue& v : values) {
    if (EqualsNoCaseAscii(v.name, name)) {
      *out = std::move(v);
      return RegStatus::kOk;
    }
  }
  // A stored value wins; the defaults fill in only for names the store lacks, in a virtual key and
  // in a real one alike. The result carries the name as the caller spelled it.
  if (IsShellFoldersKey(hive_, levels_)) {
    if (std::optional<std::string> d = ShellFolderDefault(hive_, name)) {
      *out = RegValue{std::string(name), RegType::kSz, std::move(*d)};
      return RegStatus::kOk;
    }
  }
  return RegStatus::kNotFound;
}

RegStatus RegKey::QueryString(std::string_view name, std::string* out) const {
  RegValue v;
  const RegStatus s = QueryValue(name, &v);
  if (s != RegStatus::kOk) return s;
  // An expand_sz value is handed over as stored, with nothing in it expanded.
  if (v.type != RegType::kSz && v.type != RegType::kExpandSz) return RegStatus::kWrongType;
  *out = std::move(v.data);
  return RegStatus::kOk;
}

RegStatus RegKey::QueryDword(std::string_view name, uint32_t* out) const {
  RegValue v;
  const RegStatus s = QueryValue(name, &v);
  if (s != RegStatus::kOk) return s;
  // Each dword that Load returns has passed ValidDword, so the conversion meets only digits that
  // fit. Base 10 reads "010" as ten, not as octal.
  if (v.type != RegType::kDword) return RegStatus::kWrongType;
  *out = static_cast<uint32_t>(std::strtoul(v.data.c_str(), nullptr, 10));
  return RegStatus::kOk;
}

RegStatus RegKey::SetValue(const RegValue& value) {
  // The same limits as in ParseRegistryValues: a value that broke them would be written and then
  // dropped at the next load.
  if (value.name.size() > kMaxValueName || value.type == RegType::kNone ||
      (value.type == RegType::kDword && !ValidDword(value.data))) {
    return RegStatus::kInvalid;
  }
  return Modify([&](std::vector<RegValue>* values) {
    for (RegValue& v : *values) {
      if (EqualsNoCaseAscii(v.name, value.name)) {
        // The stored name keeps its case; only type and data change.
        v.type = value.type;
        v.data = value.data;
        return RegStatus::kOk;
      }
    }
    values->push_back(value);
    return RegStatus::kOk;
  });
}

RegStatus RegKey::SetString(std::string_view name, std::string_view value) {
  return SetValue(RegValue{std::string(name), RegType::kSz, std::string(value)});
}

RegStatus RegKey::SetDword(std::string_view name, uint32_t value) {
  // Dwords are kept as decimal text, the form ValidDword accepts: 255 is stored as "255".
  return SetValue(RegValue{std::string(name), RegType::kDword, std::to_string(value)});
}

// When nothing matches, kNotFound makes Modify return before it writes. Deleting a stored shell
// folder value lets QueryValue answer with the default again.
RegStatus RegKey::DeleteValue(std::string_view name) {
  return Modify([&](std::vector<RegValue>* values) {
    for (auto it = values->begin(); it != values->end(); ++it) {
      if (EqualsNoCaseAscii(it->name, name)) {
        values->erase(it);
        return RegStatus::kOk;
      }
    }
    return RegStatus::kNotFound;
  });
}

// Checking for subkeys and removing the folder happen under one lock, so no other writer of the
// store can add a subkey in between. Values do not keep a key from being deleted.
RegStatus RegKey::DeleteKey(std::string_view subkey) {
  if (!open_) return RegStatus::kInvalid;
  if (access_ != kWrite) return RegStatus::kAccessDenied;
  if (!ValidKeyName(subkey)) return RegStatus::kInvalid;
  if (virtual_) return RegStatus::kNotFound;
  g_problem.clear();
  WritersLock lock;
  if (const RegStatus locked = lock.Take(); locked != RegStatus::kOk) return locked;
  const std::optional<std::string> name = FindSubkey(Folder(), subkey);
  if (!name) return RegStatus::kNotFound;
  const std::string folder = Folder() + "/" + EncodeKeyName(*name);
  RegKey child;
  std::vector<std::string> grandchildren;
  std::vector<std::string> levels = levels_;
  levels.push_back(*name);
  // Opened for reading without create, so no second lock is taken; one would wait forever for the
  // lock held above.
  if (child.OpenLevels(hive_, levels, kRead, false, nullptr) == RegStatus::kOk &&
      child.EnumSubkeys(&grandchildren) == RegStatus::kOk && !grandchildren.empty()) {
    return RegStatus::kNotEmpty;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return ec ? ErrnoStatus(ec.value()) : RegStatus::kOk;
}

// Goes as DeleteKey does but without asking for subkeys. Keys still open on a removed folder hold
// no descriptor; their next load finds the folder gone and returns kNotFound. An error midway can
// leave part of the tree deleted.
RegStatus RegKey::DeleteTree(std::string_view subkey) {
  if (!open_) return RegStatus::kInvalid;
  if (access_ != kWrite) return RegStatus::kAccessDenied;
  if (!ValidKeyName(subkey)) return RegStatus::kInvalid;
  if (virtual_) return RegStatus::kNotFound;
  g_problem.clear();
  WritersLock lock;
  if (const RegStatus locked = lock.Take(); locked != RegStatus::kOk) return locked;
  const std::optional<std::string> name = FindSubkey(Folder(), subkey);
  if (!name) return RegStatus::kNotFound;
  std::error_code ec;
  // remove_all does not follow symbolic links, so nothing outside the store can be reached.
  std::filesystem::remove_all(Folder() + "/" + EncodeKeyName(*name), ec);
  return ec ? ErrnoStatus(ec.value()) : RegStatus::kOk;
}

// Lists only what is stored; the shell folder defaults that QueryValue gives do not appear. On a
// closed key the output is left as it was, whereas EnumSubkeys clears it.
RegStatus RegKey::EnumValues(std::vector<RegValue>* out) const {
  if (!open_) return RegStatus::kInvalid;
  return Load(out);
}

RegStatus RegKey::EnumSubkeys(std::vector<std::string>* out) const {
  out->clear();
  if (!open_) return RegStatus::kInvalid;
  if (virtual_) return RegStatus::kOk;
  const std::string folder = Folder();
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return ErrnoStatus(errno);
  while (struct dirent* e = ::readdir(d)) {
    std::optional<std::string> decoded = DecodeKeyName(e->d_name);
    // Decoding alone lets through folders called "a\b" or "%00", whose names ParseRegistryPath
    // could not accept as one level; ValidKeyName drops them.
    if (decoded && ValidKeyName(*decoded) && IsDirectory(folder + "/" + e->d_name)) {
      out->push_back(std::move(*decoded));
    }
  }
  ::closedir(d);
  // readdir gives no fixed order. The sort goes by bytes, so "Z" comes before "a".
  std::sort(out->begin(), out->end());
  return RegStatus::kOk;
}

}  // namespace platform
