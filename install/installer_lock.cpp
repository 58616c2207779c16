#include "install/installer_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "install/install_layout.h"

namespace install {
namespace {

std::string LockFolder() {
  const char* env = std::getenv("ETOVASK_LOCK_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string("/run");
}

std::string LockFileName() { return std::string("etovask-") + kInstallerLockName + ".lock"; }

// The program named in the held lock file: its first word, letters and digits only; "" when the
// file does not name one.
std::string ReadHolder(int fd) {
  char buf[64];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  std::string name;
  for (ssize_t i = 0; i < n && std::isalnum(static_cast<unsigned char>(buf[i])); ++i) {
    name += buf[i];
  }
  return name;
}

}  // namespace

std::string InstallerLock::Path() { return LockFolder() + "/" + LockFileName(); }

InstallerLock::Result InstallerLock::Acquire(const std::string& program,
                                             std::unique_ptr<InstallerLock>* out,
                                             std::string* why, std::string* holder) {
  const std::string folder = LockFolder();
  const std::string path = Path();
  Fd dir;
  if (OpenTrustedFolder(folder, false, &dir, why) != FolderWalk::kOpened) return kRefused;
  // Not even sticky: whoever can make a file there could make this one first.
  if (!OnlyOwnerWrites(dir.get())) {
    *why = folder + ": can be written by other users, who could hold the installer's lock";
    return kRefused;
  }
  Fd fd(::openat(dir.get(), LockFileName().c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    *why = path + ": cannot be opened: " + std::strerror(errno);
    return kRefused;
  }
  if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
    *why = path + ": is not a file of root's";
    return kRefused;
  }
  // Whatever the umask was when it was made: nobody else may open it.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
    *why = path + ": cannot be made private: " + std::strerror(errno);
    return kRefused;
  }
  int r;
  while ((r = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    if (errno != EWOULDBLOCK) {
      *why = path + ": cannot be locked: " + std::strerror(errno);
      return kRefused;
    }
    const std::string name = ReadHolder(fd.get());
    if (holder != nullptr) *holder = name;
    *why = (name.empty()     ? std::string("setup or UnInstall")
            : name == program ? "another " + name
                              : name) +
           " is running (it holds " + path + ")";
    return kBusy;
  }
  // Only the holder writes, and only while it holds the lock; a name left by an earlier holder
  // is replaced.
  const std::string line = program + " " + std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    *why = path + ": cannot be written: " + std::strerror(errno);
    return kRefused;
  }
  out->reset(new InstallerLock(std::move(fd)));
  return kHeld;
}

}  // namespace install
