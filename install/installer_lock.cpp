#include "install/installer_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

std::string InstallerLock::Path() { return LockFolder() + "/" + LockFileName(); }

InstallerLock::Result InstallerLock::Acquire(std::unique_ptr<InstallerLock>* out,
                                             std::string* why) {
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
                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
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
    *why = "another setup is running (it holds " + path + ")";
    return kBusy;
  }
  out->reset(new InstallerLock(std::move(fd)));
  return kHeld;
}

}  // namespace install
