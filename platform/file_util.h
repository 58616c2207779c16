// Whole-file reads and crash-safe replacement, shared by the profile and registry stores.
#ifndef ETOVASK_PLATFORM_FILE_UTIL_H_
#define ETOVASK_PLATFORM_FILE_UTIL_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Reads a regular file of at most `max_bytes`. False if it is missing, not a regular file,
// larger than the limit or unreadable.
bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string* out);

// Replaces `path` with `data` through a temporary file in the same folder and rename(), so a
// reader sees the old or the new contents, never a mixture. A file that existed keeps its
// permission bits; a new one gets 0666 less the umask.
bool WriteFileAtomically(const std::string& path, std::string_view data);
// The same, the file getting exactly `mode` whether it existed or not.
bool WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode);

}  // namespace platform

#endif  // ETOVASK_PLATFORM_FILE_UTIL_H_
