/*
 * Finds a per-user folder for the temporary print file, writes and reopens the file there, and
 * computes where the image lands on the paper. A failure to find a folder travels as an empty
 * path, which the write and open functions refuse.
 */
#include "display/control/print_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace veldisp {
namespace {

// Uses lstat, so a symbolic link fails the directory test even when it points to a folder of the
// user's.
bool IsOwnFolder(const std::string& path, bool require_private) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  // Private means that no permission bit is set for group or others.
  return !require_private || (st.st_mode & 077) == 0;
}

}  // namespace

std::string PrintFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string folder = runtime;
    if (IsOwnFolder(folder, false)) {
      if (folder.back() != '/') folder += '/';
      return folder;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  const std::string folder = base + "etovask-" + std::to_string(geteuid());
  // An existing folder is acceptable here because its type, owner and mode are checked next.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  // A folder someone else prepared, or a link planted in its place, is not ours to write in.
  if (!IsOwnFolder(folder, true)) return std::string();
  return folder + "/";
}

std::string PrintFilePath() {
  const std::string folder = PrintFolder();
  return folder.empty() ? folder : folder + "print.tmq";
}

bool WritePrintFile(const std::string& path, const uint8_t* data, size_t size) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A file left by an older run keeps its mode on O_TRUNC; the page image is the user's alone.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`. An interrupted call is
  // retried; any other error, or a zero return, ends it.
  while (ok && done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // Some write errors surface only at close, so its result counts too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// The caller owns the returned descriptor and must close it.
int OpenPrintFile(const std::string& path) {
  if (path.empty()) return -1;
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool ComputePrintLayout(int image_width, int image_height, int page_width, int page_height,
                        PrintLayout* out) {
  if (image_width <= 0 || image_height <= 0 || page_width <= 0 || page_height <= 0) return false;
  // Single precision throughout, as the layout was designed with.
  const float fit_w = std::floor(0.8f * static_cast<float>(page_width)) / static_cast<float>(image_width);
  const float fit_h = std::floor(0.8f * static_cast<float>(page_height)) / static_cast<float>(image_height);
  // The smaller ratio keeps both sides within bounds. A 1000 x 1000 image on a 5000 x 2500 page
  // has ratios 4 and 2, so it becomes 2000 x 2000 at (1500, 250).
  float s = fit_w < fit_h ? fit_w : fit_h;
  if (s > 6.0f) s = 6.0f;
  PrintLayout layout;
  layout.scale = s;
  layout.width = static_cast<int>(std::floor(static_cast<float>(image_width) * s));
  layout.height = static_cast<int>(std::floor(static_cast<float>(image_height) * s));
  layout.x = (page_width - layout.width) / 2;
  layout.y = (page_height - layout.height) / 2;
  *out = layout;
  return true;
}

}  // namespace veldisp
