#include "platform/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace platform {

namespace {

// Letters, digits, '-' and '.' stay; every other byte becomes _XX. The mapping is one-to-one,
// so two names never share a file, and the result holds no '/' and never starts with '.'.
std::string SafeFileName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "etovask-";
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.') {
      out += ch;
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += ".lock";
  return out;
}

// Opens the lock file of `name` without following links; only regular files count.
int OpenLockFile(std::string_view name, bool create) {
  const std::string path = LockFilePath(name);
  if (path.size() > 4000) return -1;
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    // O_EXCL: opening another user's existing file with O_CREAT fails in sticky folders where
    // protected_regular is on, so create only what is not there and otherwise open it plainly.
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), flags);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string LockDirectory() {
  const char* env = std::getenv("ETOVASK_LOCK_DIR");
  return (env != nullptr && *env != '\0') ? std::string(env) : std::string("/run/lock");
}

std::string LockFilePath(std::string_view name) {
  return LockDirectory() + "/" + SafeFileName(name);
}

std::unique_ptr<NamedLock> NamedLock::Hold(std::string_view name) {
  const int fd = OpenLockFile(name, true);
  if (fd < 0) return nullptr;
  std::unique_ptr<NamedLock> lock(new NamedLock(fd));
  int r;
  while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r == 0) {
    lock->holding_ = true;
  } else if (errno == EWOULDBLOCK) {
    // Someone holds the file exclusively: an Exists() probe for an instant, or any user for as
    // long as they like. Either way the name is seen while they hold it; the shared lock is
    // taken after them so that it stays seen.
    lock->taker_ = std::thread([raw = lock.get()] { raw->TakeWhenFree(); });
  } else {
    return nullptr;
  }
  return lock;
}

void NamedLock::TakeWhenFree() {
  // Tried again every 50 ms, never blocking: a thread stuck in flock() could not be
  // stopped when the owner lets the name go.
  constexpr auto kRetry = std::chrono::milliseconds(50);
  std::unique_lock<std::mutex> guard(mutex_);
  while (!stop_) {
    if (::flock(fd_, LOCK_SH | LOCK_NB) == 0) {
      holding_ = true;
      return;
    }
    wake_.wait_for(guard, kRetry, [this] { return stop_; });
  }
}

bool NamedLock::Exists(std::string_view name) {
  const int fd = OpenLockFile(name, false);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also releases the exclusive lock if we got it
  return held;
}

NamedLock::~NamedLock() {
  if (taker_.joinable()) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    taker_.join();
  }
  ::close(fd_);
}

}  // namespace platform
