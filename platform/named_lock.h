// Named mutexes and events between processes, as lock files. The owner of a name holds a shared
// flock on its file for as long as it lives (the kernel drops it if the process dies), so any
// number of processes may hold the same name at once; "does it exist" asks for an exclusive
// flock without waiting, which fails exactly while some holder is alive.
//
// Nothing ever waits on a name. The lock folder is one every user may write, so any user can
// make a name's file first and hold it exclusively; that process is then a holder as far as
// Exists() can tell, so the name exists already and the owner goes on at once, keeping the file
// open and taking its shared lock in the background as soon as the other lets go, so the name
// stays seen for as long as the owner lives.
//
// The files live in ETOVASK_LOCK_DIR (default /run/lock). Names may contain any characters;
// they are mapped to safe file names, and files are opened with O_NOFOLLOW so a planted symbolic
// link is never followed.
#ifndef ETOVASK_PLATFORM_NAMED_LOCK_H_
#define ETOVASK_PLATFORM_NAMED_LOCK_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// ETOVASK_LOCK_DIR, or /run/lock. Read on every call.
std::string LockDirectory();
// The file that stands for `name`, e.g. "eTovask Dictionary" -> "<dir>/etovask-eTovask_20Dictionary.lock".
std::string LockFilePath(std::string_view name);

class NamedLock {
 public:
  // Creates the name (or joins it, when another process holds it already) and holds it until
  // destroyed; returns at once, also while another process holds the file exclusively (see
  // above). nullptr when the lock file cannot be opened or locked at all.
  static std::unique_ptr<NamedLock> Hold(std::string_view name);
  // True while any process holds the name.
  static bool Exists(std::string_view name);

  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Whether this process holds its shared lock yet (false while another holds the file
  // exclusively and the lock is still being taken in the background).
  bool holding() const { return holding_.load(); }

 private:
  explicit NamedLock(int fd) : fd_(fd) {}
  void TakeWhenFree();

  int fd_;
  std::atomic<bool> holding_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread taker_;
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_NAMED_LOCK_H_
