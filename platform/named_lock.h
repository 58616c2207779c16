// Named mutexes and events between processes, as lock files. The owner of a name holds a shared
// flock on its file for as long as it lives (the kernel drops it if the process dies), so any
// number of processes may hold the same name at once; "does it exist" asks for an exclusive
// flock without waiting, which fails exactly while some holder is alive.
//
// The files live in ETOVASK_LOCK_DIR (default /run/lock). Names may contain any characters;
// they are mapped to safe file names, and files are opened with O_NOFOLLOW so a planted symbolic
// link is never followed.
#ifndef ETOVASK_PLATFORM_NAMED_LOCK_H_
#define ETOVASK_PLATFORM_NAMED_LOCK_H_

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// ETOVASK_LOCK_DIR, or /run/lock. Read on every call.
std::string LockDirectory();
// The file that stands for `name`, e.g. "eTovask Dictionary" -> "<dir>/etovask-eTovask_20Dictionary.lock".
std::string LockFilePath(std::string_view name);

class NamedLock {
 public:
  // Creates the name (or joins it, when another process holds it already) and holds it until
  // destroyed. nullptr when the lock file cannot be opened or locked.
  static std::unique_ptr<NamedLock> Hold(std::string_view name);
  // True while any process holds the name.
  static bool Exists(std::string_view name);

  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

 private:
  explicit NamedLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_NAMED_LOCK_H_
