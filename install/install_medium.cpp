/*
 * Gets from a folder path to checked descriptors of what lies below it. Open keeps the folder's
 * descriptor once MediumFault has passed it, so it has to succeed before the other calls can reach
 * a file. Examine and OpenFile both get a file's parent from OpenParent, which starts at that
 * descriptor and checks each folder it enters, and ReadFile builds on OpenFile. The reasons these
 * give for a path below the medium are phrases without that path, so a caller who wants it in a
 * message must add it.
 */
#include "install/install_medium.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "install/paths.h"
#include "platform/file_util.h"

namespace install {

// A read-only file system makes owner and mode bits irrelevant, so only the type is tested there.
// Otherwise, and also when fstatvfs fails, the stricter owner rule decides.
const char* MediumFault(int fd, bool folder) {
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot be examined";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
      return folder ? "is not a folder" : "is not a regular file";
    }
    return nullptr;
  }
  return OwnerOnlyFault(fd, folder);
}

bool InstallMedium::Open(const std::string& folder, InstallMedium* out, std::string* why) {
  *out = InstallMedium();
  const std::string plain = PlainPath(folder);
  if (plain.empty() || plain.front() != '/') {
    *why = folder + ": is not an absolute folder";
    return false;
  }
  Fd dir;
  // "/" has neither a parent to walk nor a last component to open, so it skips the split below.
  if (plain == "/") {
    dir = Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    // Every folder above it, walked from "/" without following links; the medium's own folder
    // is opened from the last of them, so what was checked is what is opened.
    const size_t slash = plain.rfind('/');
    // "/mnt/cd" has its last slash at 4 and gives parent "/mnt" and leaf "cd". "/media" has it at
    // 0, where the substring would be empty, so the parent is spelled out as "/".
    const std::string parent = slash == 0 ? "/" : plain.substr(0, slash);
    const std::string leaf = plain.substr(slash + 1);
    Fd above;
    if (OpenTrustedFolder(parent, false, &above, why) != FolderWalk::kOpened) return false;
    errno = 0;
    dir = Fd(::openat(above.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      *why = plain + (errno == ELOOP || errno == ENOTDIR
                          ? ": is a symbolic link or not a folder"
                          : std::string(": cannot be opened: ") + std::strerror(errno));
      return false;
    }
  }
  if (const char* fault = MediumFault(dir.get(), true)) {
    *why = plain + ": " + fault;
    return false;
  }
  // Nothing is stored before this point, so each failure above leaves *out closed, as it was reset
  // on entry.
  out->fd_ = std::move(dir);
  out->folder_ = WithTrailingSlash(plain);
  return true;
}

// The copy owns its descriptor, so either object may be closed or destroyed first. If duplicating
// fails, the copy still carries the folder name but is not valid().
InstallMedium InstallMedium::Duplicate() const {
  InstallMedium copy;
  if (fd_.valid()) copy.fd_ = Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  copy.folder_ = folder_;
  return copy;
}

Fd InstallMedium::OpenParent(const std::string& rel, std::string* leaf, std::string* why) const {
  const std::vector<std::string_view> parts = PathComponents(rel);
  if (parts.empty() || !fd_.valid()) {
    *why = "names no file";
    return Fd();
  }
  // The walk replaces `dir` at each step, which closes the descriptor it held. Starting from a
  // duplicate keeps fd_ open for later calls.
  Fd dir(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  std::string walked = folder_;
  // Stops before the last component: "a/b/c.txt" opens "a", then "b", and leaves "c.txt" as the
  // leaf. With a single component the loop does not run and the medium's own folder is the parent.
  for (size_t i = 0; i + 1 < parts.size() && dir.valid(); ++i) {
    const std::string name(parts[i]);
    walked += name + "/";
    errno = 0;
    dir = Fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      *why = errno == ENOENT ? "is missing from the medium"
                             : "a folder on its way is a symbolic link or not a folder";
      return Fd();
    }
    // Somebody who could write a folder on the way could swap what lies in it between steps.
    if (const char* fault = MediumFault(dir.get(), true)) {
      *why = "the folder on its way " + walked + " " + fault;
      return Fd();
    }
  }
  *leaf = std::string(parts.back());
  return dir;
}

InstallMedium::Kind InstallMedium::Examine(const std::string& rel, std::string* why) const {
  // A path without components, such as "." or an empty one, means the medium itself. OpenParent
  // would refuse it as naming no file.
  if (PathComponents(rel).empty()) return Kind::kFolder;
  std::string leaf;
  const Fd parent = OpenParent(rel, &leaf, why);
  if (!parent.valid()) return Kind::kRefused;
  struct stat st {};
  // Without AT_SYMLINK_NOFOLLOW a link would be reported as the file or folder it points to and
  // would never reach the refusal below.
  if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *why = errno == ENOENT ? "is missing from the medium"
                           : std::string("cannot be read: ") + std::strerror(errno);
    return Kind::kRefused;
  }
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  *why = S_ISLNK(st.st_mode) ? "is a symbolic link; only regular files are copied"
                             : "is not a regular file; only regular files are copied";
  return Kind::kRefused;
}

Fd InstallMedium::OpenFile(const std::string& rel, struct stat* st, std::string* why) const {
  std::string leaf;
  const Fd parent = OpenParent(rel, &leaf, why);
  if (!parent.valid()) return Fd();
  errno = 0;
  // O_NONBLOCK: a FIFO cannot hold the open.
  Fd fd(::openat(parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // Saved first, because building the message strings may change errno.
    const int e = errno;
    *why = e == ENOENT  ? std::string("is missing from the medium")
           : e == ELOOP ? std::string("is a symbolic link; only regular files are copied")
                        : std::string("cannot be read: ") + std::strerror(e);
    return Fd();
  }
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (::fstat(fd.get(), st) != 0 || S_ISDIR(st->st_mode)) {
    *why = "is a folder, not a file";
    return Fd();
  }
  // Checked on the open descriptor, so the verdict holds for the very file the caller goes on to
  // read, even if the name is given to another file meanwhile.
  if (const char* fault = MediumFault(fd.get(), false)) {
    *why = std::string(fault) + (S_ISREG(st->st_mode) ? ", who could change it while it is copied"
                                                       : "; only regular files are copied");
    return Fd();
  }
  // O_NONBLOCK only kept the open from waiting; the descriptor should say what it is.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool InstallMedium::ReadFile(const std::string& rel, size_t max, std::string* out,
                             std::string* why) const {
  struct stat st {};
  const Fd fd = OpenFile(rel, &st, why);
  if (!fd.valid()) return false;
  if (!platform::ReadOpenFile(fd.get(), st, max, out)) {
    *why = "cannot be read, or is larger than such a file can be";
    return false;
  }
  return true;
}

}  // namespace install
