/*
 * Repeats pread until the range is complete, leaving the descriptor's file position alone.
 */
#include "search/engine/engine_file.h"

#include <errno.h>
#include <unistd.h>

bool ReadFileAt(int fd, uint64_t offset, void* dst, size_t size) {
  auto* out = static_cast<uint8_t*>(dst);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file; dst may already be partly written.
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}
