#include "install/install_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Why opening a path's last component failed, as the end of a refusal naming the path.
const char* OpenFailure(int error, const char* missing) {
  switch (error) {
    case ENOENT: return missing;
    case ELOOP: return ": is a symbolic link";
    case ENOTDIR: return ": is not a folder";
    default: return ": cannot be opened";
  }
}

std::string Absolute(const std::string& folder) {
  if (!folder.empty() && folder[0] == '/') return folder;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
  return std::string(cwd) + "/" + folder;
}

}  // namespace

bool OnlyOwnerWrites(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!TrustedOwner(st.st_uid)) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool AncestorsOnlyRootChanges(const std::string& folder, std::string* why) {
  const std::string path = Absolute(folder);
  if (path.empty()) {
    *why = folder + ": the current folder cannot be read";
    return false;
  }
  const std::vector<std::string_view> parts = PathComponents(path);
  for (std::string_view part : parts) {
    if (part == "..") {
      *why = path + ": names a parent step (\"..\"); give the folder without one";
      return false;
    }
  }
  Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string walked = "/";
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    *why = "/: cannot be examined";
    return false;
  }
  for (size_t i = 0;; ++i) {
    if (const char* fault = AncestorFault(st)) {
      *why = walked + ": " + fault;
      return false;
    }
    if (i + 1 >= parts.size()) return true;
    const std::string name(parts[i]);
    walked = (walked == "/" ? walked : walked + "/") + name;
    errno = 0;
    dir = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
      const int e = errno;
      struct stat lst {};
      const bool link = ::lstat(walked.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
      *why = walked + (link ? ": is a symbolic link; give the folder it leads to"
                            : OpenFailure(e, ": does not exist"));
      return false;
    }
  }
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
    *why = path + OpenFailure(errno, ": does not exist");
    return Fd();
  }
  if (!OnlyOwnerWrites(fd.get())) {
    *why = path + ": belongs to another user or can be written by others";
    return Fd();
  }
  return fd;
}

Fd OpenTrustedProgram(int dir, const std::string& name, std::string* why) {
  errno = 0;
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    *why = name + OpenFailure(errno, ": is missing");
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

bool MakeFolderAt(int parent, const std::string& leaf) {
  if (::mkdirat(parent, leaf.c_str(), kFolderMode) != 0) {
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  // mkdirat's mode passed through the umask; the folder must be readable by every user.
  Fd made(::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return made.valid() && ::fchmod(made.get(), kFolderMode) == 0;
}

std::string InProgressName(const std::string& leaf) { return "." + leaf + ".part"; }

}  // namespace install
