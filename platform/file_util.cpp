#include "platform/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Read from /proc where possible: umask() can only be read by setting it, which would race
// with threads creating files meanwhile.
mode_t CurrentUmask() {
  std::string status;
  if (ReadWholeFile("/proc/self/status", 1 << 16, &status)) {
    const size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
    }
  }
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

}  // namespace

int OpenRegularFile(const std::string& path, int extra_flags, struct stat* st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_size < 0) {
    ::close(fd);
    return -1;
  }
  // O_NONBLOCK only kept the open from waiting; reads of a regular file ignore it, but the
  // descriptor should say what it is.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string* out) {
  out->clear();
  struct stat st;
  const int fd = OpenRegularFile(path, 0, &st);
  if (fd < 0) return false;
  const bool ok = ReadOpenFile(fd, st, max_bytes, out);
  ::close(fd);
  return ok;
}

bool ReadOpenFile(int fd, const struct stat& st, size_t max_bytes, std::string* out) {
  out->clear();
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return false;
  // Read to the end rather than trusting st_size: files under /proc report 0, and a file may
  // grow while it is read. The limit holds either way.
  out->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) return true;
    if (out->size() + static_cast<size_t>(n) > max_bytes) break;
    out->append(buf, static_cast<size_t>(n));
  }
  out->clear();
  return false;
}

bool WriteFileAtomically(const std::string& path, std::string_view data) {
  mode_t mode = 0666 & ~CurrentUmask();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
  }
  return WriteFileAtomically(path, data, mode);
}

bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  std::string tmp = path + ".tmpXXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace platform
