// A process that holds flock(LOCK_EX) on files and folders while a test runs something that
// must not wait for it: as another user ("nobody") when the test runs as root, else as the test's
// own user. A watchdog lets go of everything (kills the holder) once the bound has passed, so a
// test whose work would wait forever fails instead of hanging; outlasted() says whether the
// holder was still holding when the work was done.
#ifndef ETOVASK_TESTS_PLATFORM_LOCK_HOLDER_H_
#define ETOVASK_TESTS_PLATFORM_LOCK_HOLDER_H_

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lock_test {

// An account with no rights of its own.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Drops this (child) process to `uid`; false when that is not possible.
inline bool BecomeUser(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// `root` and every folder and file below it, links excepted.
inline std::vector<std::string> EverythingIn(const std::string& root) {
  std::vector<std::string> out = {root};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) out.push_back(it->path().string());
  }
  return out;
}

class LockHolder {
 public:
  // Holds what it can of `paths`, as another user when the test runs as root, until the holder
  // is destroyed or `bound` has passed. Returns once the holder holds them.
  explicit LockHolder(const std::vector<std::string>& paths,
                      std::chrono::milliseconds bound = std::chrono::seconds(10))
      : paths_(paths) {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      if (RunningAsRoot() && !BecomeUser(kNobody, kNogroup)) _exit(3);
      std::string held;
      for (const std::string& p : paths_) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        held += fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
      }
      held += '\n';
      if (::write(report[1], held.data(), held.size()) != static_cast<ssize_t>(held.size())) {
        _exit(2);
      }
      // Until killed; the kernel then lets go of every lock.
      while (true) ::pause();
    }
    ::close(report[1]);
    if (pid_ < 0) {
      ::close(report[0]);
      return;
    }
    std::string got;
    char c;
    while (got.size() <= paths_.size()) {
      const ssize_t n = ::read(report[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += c;
    }
    ::close(report[0]);
    if (got.size() == paths_.size() + 1) {
      for (size_t i = 0; i < paths_.size(); ++i) held_.push_back(got[i] == '1');
    }
    watchdog_ = std::thread([this, bound] {
      std::unique_lock<std::mutex> guard(mutex_);
      if (!done_.wait_for(guard, bound, [this] { return stopping_; })) {
        fired_ = true;
        ::kill(pid_, SIGKILL);
      }
    });
  }

  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the holder started and reported on every path.
  bool started() const { return held_.size() == paths_.size(); }
  // Whether the holder held paths[i].
  bool holds(size_t i) const { return i < held_.size() && held_[i]; }
  size_t held_count() const {
    size_t n = 0;
    for (bool h : held_) n += h ? 1 : 0;
    return n;
  }
  // True when the work done so far finished while the holder still held everything: the
  // watchdog did not have to let go for it.
  bool outlasted() {
    std::lock_guard<std::mutex> guard(mutex_);
    return !fired_;
  }

  // Lets go of everything and waits for the holder to end.
  void Release() {
    if (watchdog_.joinable()) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
      }
      done_.notify_all();
      watchdog_.join();
    }
    if (pid_ > 0) {
      // A signal rather than a closed pipe: any other child the test forks meanwhile would
      // keep the pipe open.
      ::kill(pid_, SIGKILL);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
  std::vector<std::string> paths_;
  std::vector<bool> held_;
  pid_t pid_ = -1;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopping_ = false;
  bool fired_ = false;
};

}  // namespace lock_test

#endif  // ETOVASK_TESTS_PLATFORM_LOCK_HOLDER_H_
