#include "install/install_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace install {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool Fd::Close() {
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

Fd OpenFolderNoFollow(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return Fd();
  return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

namespace {

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Why an ancestor folder could be changed by somebody else, or nullptr.
const char* AncestorFault(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (!TrustedOwner(st.st_uid)) return "belongs to another user, who could swap what lies in it";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return "can be written by other users (group or others, without the sticky bit), who could "
           "swap what lies in it";
  }
  return nullptr;
}

// Why opening a path's last component failed, as the end of a refusal naming the path. `link`
// says the name is a symbolic link: opened with O_DIRECTORY as well, a link fails with ENOTDIR.
const char* OpenFailure(int error, bool link, const char* missing) {
  if (link) return ": is a symbolic link";
  switch (error) {
    case ENOENT: return missing;
    case ELOOP: return ": is a symbolic link";
    case ENOTDIR: return ": is not a folder";
    default: return ": cannot be opened";
  }
}

// What stands at `leaf` in `parent` now, looked at without following it.
enum class AtName { kNothing, kLink, kFolder, kOther, kUnknown };
AtName LookAt(int parent, const char* leaf) {
  struct stat st {};
  if (::fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? AtName::kNothing : AtName::kUnknown;
  }
  if (S_ISLNK(st.st_mode)) return AtName::kLink;
  return S_ISDIR(st.st_mode) ? AtName::kFolder : AtName::kOther;
}

// An open of the folder `leaf` failed with `error`. The name is looked at again, so that what
// is said is what happened: a link (found now, or reported by the open) is a link; a name that
// held something other than a folder when it was opened and holds nothing now was replaced
// meanwhile, which an errno alone would call "not a folder" or "missing".
std::string FolderOpenFailure(int parent, const char* leaf, int error) {
  const AtName now = LookAt(parent, leaf);
  if (now == AtName::kLink || error == ELOOP) return ": is a symbolic link";
  if (error == ENOENT) return ": does not exist";
  if (error == ENOTDIR) {
    if (now == AtName::kNothing || now == AtName::kFolder) {
      return ": was replaced while it was being opened (a link or file came and went)";
    }
    return ": is not a folder";
  }
  return std::string(": cannot be opened: ") + std::strerror(error);
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Fd OpenDirAt(int parent, const std::string& name) {
  return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string Absolute(const std::string& folder) {
  if (!folder.empty() && folder[0] == '/') return folder;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
  return std::string(cwd) + "/" + folder;
}

}  // namespace

const char* OwnerOnlyFault(int fd, bool folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "cannot be examined";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return folder ? "is not a folder" : "is not a regular file";
  }
  if (!TrustedOwner(st.st_uid)) return "belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by other users";
  return nullptr;
}

bool OnlyOwnerWrites(int dir) { return OwnerOnlyFault(dir, true) == nullptr; }

namespace {

// Walks `folder` from "/" one component at a time without following links, holding every folder
// on the way to the ancestor rule (AncestorFault); with `whole` the folder itself too, else only
// the folders above it. With `make`, a missing folder is made (kFolderMode) and walked into. The
// last folder walked is left in *out.
FolderWalk WalkFromRoot(const std::string& folder, bool whole, bool make, Fd* out,
                        std::string* why) {
  const std::string path = Absolute(folder);
  if (path.empty()) {
    *why = folder + ": the current folder cannot be read";
    return FolderWalk::kRefused;
  }
  const std::vector<std::string_view> parts = PathComponents(path);
  for (std::string_view part : parts) {
    if (part == "..") {
      *why = path + ": names a parent step (\"..\"); give the folder without one";
      return FolderWalk::kRefused;
    }
  }
  Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string walked = "/";
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    *why = "/: cannot be examined";
    return FolderWalk::kRefused;
  }
  const size_t count = whole ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
  for (size_t i = 0;; ++i) {
    if (const char* fault = AncestorFault(st)) {
      *why = walked + ": " + fault;
      return FolderWalk::kRefused;
    }
    if (i >= count) {
      *out = std::move(dir);
      return FolderWalk::kOpened;
    }
    const std::string name(parts[i]);
    walked = (walked == "/" ? walked : walked + "/") + name;
    std::string failure;
    if (make && !MakeFolderAt(dir.get(), name, &failure)) {
      *why = walked + ": " + failure;
      return FolderWalk::kRefused;
    }
    errno = 0;
    Fd next = OpenDirAt(dir.get(), name);
    if (!next.valid() || ::fstat(next.get(), &st) != 0) {
      const int e = errno;
      failure = FolderOpenFailure(dir.get(), name.c_str(), e);
      *why = walked + failure;
      if (failure == ": is a symbolic link") *why += "; give the folder it leads to";
      return e == ENOENT ? FolderWalk::kMissing : FolderWalk::kRefused;
    }
    dir = std::move(next);
  }
}

}  // namespace

bool AncestorsOnlyRootChanges(const std::string& folder, std::string* why) {
  Fd parent;
  return WalkFromRoot(folder, false, false, &parent, why) == FolderWalk::kOpened;
}

FolderWalk OpenTrustedFolder(const std::string& folder, bool make, Fd* out, std::string* why) {
  return WalkFromRoot(folder, true, make, out, why);
}

FolderWalk OpenOwnerOnlyFolderAt(int parent, const std::string& leaf, bool make,
                                 const std::string& shown, Fd* out, std::string* why) {
  std::string failure;
  if (make && !MakeFolderAt(parent, leaf, &failure)) {
    *why = shown + ": " + failure;
    return FolderWalk::kRefused;
  }
  errno = 0;
  Fd fd = OpenDirAt(parent, leaf);
  if (!fd.valid()) {
    const int e = errno;
    *why = shown + FolderOpenFailure(parent, leaf.c_str(), e);
    return e == ENOENT ? FolderWalk::kMissing : FolderWalk::kRefused;
  }
  if (const char* fault = OwnerOnlyFault(fd.get(), true)) {
    *why = shown + ": " + fault;
    return FolderWalk::kRefused;
  }
  *out = std::move(fd);
  return FolderWalk::kOpened;
}

Fd OpenCheckedFolder(const std::string& folder, std::string* why) {
  if (!AncestorsOnlyRootChanges(folder, why)) return Fd();
  return OpenOwnerOnlyFolder(folder, why);
}

Fd OpenOwnerOnlyFolder(const std::string& folder, std::string* why) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  errno = 0;
  Fd fd = OpenFolderNoFollow(path);
  if (!fd.valid()) {
    const int e = errno;
    *why = path + OpenFailure(e, IsLink(path), ": does not exist");
    return Fd();
  }
  if (const char* fault = OwnerOnlyFault(fd.get(), true)) {
    *why = path + ": " + fault;
    return Fd();
  }
  return fd;
}

Fd OpenTrustedProgram(int dir, const std::string& name, std::string* why) {
  errno = 0;
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    *why = name + OpenFailure(errno, false, ": is missing");
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    *why = name + ": is not a regular file";
  } else if (!TrustedOwner(st.st_uid)) {
    *why = name + ": belongs to another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = name + ": can be written by other users";
  } else {
    return fd;
  }
  return Fd();
}

std::vector<std::string_view> PathComponents(std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

Fd OpenParentNoFollow(int root, std::string_view rel, std::string* leaf) {
  const std::vector<std::string_view> parts = PathComponents(rel);
  if (parts.empty() || root < 0) return Fd();
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i + 1 < parts.size() && dir.valid(); ++i) {
    const std::string name(parts[i]);
    dir = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (dir.valid()) *leaf = std::string(parts.back());
  return dir;
}

bool MakeFolderAt(int parent, const std::string& leaf, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (::mkdirat(parent, leaf.c_str(), kFolderMode) != 0) {
    if (errno != EEXIST) {
      *why = std::string("cannot be made: ") + std::strerror(errno);
      return false;
    }
    switch (LookAt(parent, leaf.c_str())) {
      case AtName::kFolder: return true;
      case AtName::kLink: *why = "is a symbolic link"; return false;
      case AtName::kOther: *why = "is taken by a file that is not a folder"; return false;
      // The name was taken when the folder was to be made, and is free again now.
      case AtName::kNothing:
        *why = "was replaced while it was being made (a link or file came and went)";
        return false;
      case AtName::kUnknown:
        *why = std::string("cannot be examined: ") + std::strerror(errno);
        return false;
    }
  }
  // mkdirat's mode passed through the umask; the folder must be readable by every user.
  Fd made(::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) {
    *why = "was replaced as soon as it was made";
    return false;
  }
  if (::fchmod(made.get(), kFolderMode) != 0) {
    *why = std::string("cannot be made readable by every user: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string InProgressName(const std::string& leaf) { return "." + leaf + ".part"; }

bool WriteAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteFileAt(int dir, const std::string& leaf, std::string_view data, mode_t mode) {
  const std::string part = InProgressName(leaf);
  // A stale one from an interrupted run; a link planted there goes as itself.
  if (::unlinkat(dir, part.c_str(), 0) != 0 && errno != ENOENT) return false;
  Fd out(::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return false;
  const bool ok = ::fchmod(out.get(), mode) == 0 && WriteAll(out.get(), data.data(), data.size()) &&
                  ::fsync(out.get()) == 0 && out.Close() &&
                  ::renameat(dir, part.c_str(), dir, leaf.c_str()) == 0;
  if (!ok) {
    const int e = errno;
    ::unlinkat(dir, part.c_str(), 0);
    errno = e;
  }
  return ok;
}

}  // namespace install
