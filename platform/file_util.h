// Whole-file reads and crash-safe replacement, shared by the profile and registry stores.
#ifndef ETOVASK_PLATFORM_FILE_UTIL_H_
#define ETOVASK_PLATFORM_FILE_UTIL_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

struct stat;

namespace platform {

// A read-only descriptor of the regular file at `path`, or -1; `st` receives its status.
// `extra_flags` are added to the open (O_NOFOLLOW, say). A path from outside may name a FIFO or a
// device, whose open would wait for a writer or whose reads would never end: the open does not
// wait, and the type is checked on the descriptor before anything is read.
int OpenRegularFile(const std::string& path, int extra_flags, struct stat* st);

// Reads a regular file of at most `max_bytes`. False if it is missing, not a regular file,
// larger than the limit or unreadable.
bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string* out);
// The same for a regular file the caller has opened (and examined: `st` is its fstat), from its
// current offset; the descriptor stays open.
bool ReadOpenFile(int fd, const struct stat& st, size_t max_bytes, std::string* out);

// Replaces `path` with `data` through a temporary file in the same folder and rename(), so a
// reader sees the old or the new contents, never a mixture. A file that existed keeps its
// permission bits; a new one gets 0666 less the umask.
bool WriteFileAtomically(const std::string& path, std::string_view data);
// The same, the file getting exactly `mode` whether it existed or not.
bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_FILE_UTIL_H_
