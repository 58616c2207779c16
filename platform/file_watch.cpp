#include "platform/file_watch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// What the kernel told of one file (one inode), shared by all the watches that follow it: the
// kernel gives one watch descriptor per file and queue, however many times it is asked.
struct FileWriteWatch::Record {
  int wd = -1;            // -1 once the kernel no longer follows the file
  int users = 0;          // watches holding the record
  // Writes seen; also moved when the kernel can no longer tell. Moved only under the queue's
  // mutex, read without it by Written's look (see Queue::draining).
  std::atomic<uint64_t> writes{0};
  bool open_for_write = false;  // a write seen and no writer's close since
};

namespace {

using Record = FileWriteWatch::Record;

// A write moves the file's contents; a writer's close ends what it may have left halfway.
constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE;

// The process's one notification queue and the records of the files it follows. Never
// destroyed, so that watches held by objects destroyed at exit still find it.
struct Queue {
  std::mutex mutex;  // guards everything here, and every record
  int fd = -1;
  bool unavailable_for_testing = false;
  std::map<int, Record*> followed;  // by watch descriptor: the files the kernel follows
  // Odd while a drain reads or applies notices, moved on by each drain's start and end. A look
  // without the mutex (Written) may trust the records' counts when it finds no notice waiting
  // in the kernel's queue and no drain began or ran across it: every notice posted before the
  // look was then applied, and none is being applied.
  std::atomic<uint64_t> draining{0};

  // Applies every notice posted so far. The notices of one call read in order, so a file's
  // state after a drain is what its last notices said.
  void Drain() {
    if (fd < 0) return;
    draining.fetch_add(1);
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EAGAIN: nothing more is posted
      for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += ssize_t(sizeof(struct inotify_event) + event->len);
        Apply(*event);
      }
    }
    draining.fetch_add(1);
  }

  void Apply(const struct inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Notices were lost: any file may have been written.
      for (auto& [wd, record] : followed) ++record->writes;
      return;
    }
    auto found = followed.find(event.wd);
    if (found == followed.end()) return;  // a watch let go of already
    Record* record = found->second;
    if (event.mask & IN_MODIFY) {
      ++record->writes;
      record->open_for_write = true;
    }
    if (event.mask & IN_CLOSE_WRITE) record->open_for_write = false;
    if (event.mask & IN_IGNORED) {
      // The kernel stopped following the file (it was deleted for good, or its file system
      // unmounted): what happens to it from now on is unknown.
      followed.erase(found);
      record->wd = -1;
      ++record->writes;
      record->open_for_write = false;
    }
    LetGoIfUnused(record);
  }

  // A record no watch holds goes, and the kernel stops following its file, unless a writer may
  // still be halfway through it: the next watch of that file must learn so.
  void LetGoIfUnused(Record* record) {
    if (record->users > 0) return;
    if (record->wd >= 0) {
      if (record->open_for_write) return;
      followed.erase(record->wd);
      ::inotify_rm_watch(fd, record->wd);
    }
    delete record;
  }
};

Queue& TheQueue() {
  static Queue* queue = new Queue;
  return *queue;
}

}  // namespace

FileWriteWatch::FileWriteWatch(int fd) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (fd < 0) {
    failed_step_ = Step::kWatch;
    failed_errno_ = EBADF;
    return;
  }
  if (q.unavailable_for_testing) {
    failed_step_ = Step::kQueue;
    failed_errno_ = EMFILE;
    return;
  }
  if (q.fd < 0) {
    q.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (q.fd < 0) {
      failed_step_ = Step::kQueue;
      failed_errno_ = errno;
      return;
    }
  }
  // The descriptor's own file, through its entry in /proc: a name in a folder could be
  // replaced between our open and the watch.
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  const int wd = ::inotify_add_watch(q.fd, own.c_str(), kEvents);
  if (wd < 0) {
    failed_step_ = Step::kWatch;
    failed_errno_ = errno;
    return;
  }
  Record* record;
  auto found = q.followed.find(wd);
  if (found != q.followed.end()) {
    record = found->second;
  } else {
    // Listed before it is owned by the list: memory running out leaks neither.
    auto made = std::make_unique<Record>();
    made->wd = wd;
    record = made.get();
    q.followed.emplace(wd, record);
    made.release();
  }
  ++record->users;
  record_ = record;
  // The record exists before the drain, so that a write posted since the watch was added
  // counts as under way; only the writes after this point are this watch's.
  q.Drain();
  writes_at_start_ = record->writes;
}

FileWriteWatch::~FileWriteWatch() {
  if (record_ == nullptr) return;
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  --record_->users;
  q.LetGoIfUnused(record_);
}

std::string FileWriteWatch::WhyInactive() const {
  if (active()) return "";
  switch (failed_step_) {
    case Step::kQueue:
      // inotify_init1 says EMFILE both for the user's queues (fs.inotify.max_user_instances)
      // and for the process's descriptors.
      if (failed_errno_ == EMFILE) {
        return "no inotify instance left for the user (fs.inotify.max_user_instances) or no "
               "descriptor left";
      }
      if (failed_errno_ == ENOSYS) return "the system has no inotify";
      return std::string("inotify: ") + std::strerror(failed_errno_);
    case Step::kWatch:
      if (failed_errno_ == ENOSPC) {
        return "the user's inotify watches are all taken (fs.inotify.max_user_watches)";
      }
      if (failed_errno_ == ENOENT) return "no /proc to name the open file by";
      return std::string("inotify watch: ") + std::strerror(failed_errno_);
    case Step::kNone:
      break;
  }
  return "no watch";
}

bool FileWriteWatch::Written() {
  if (record_ == nullptr) return false;
  Queue& q = TheQueue();
  // Every request that read a file asks this at its end: with many threads, one mutex taken
  // around a read of the queue would make them wait on each other (and on a holder the system
  // set aside). Without notices waiting, the count is already right.
  const uint64_t before = q.draining.load();
  if (before % 2 == 0) {
    int waiting = 0;
    if (::ioctl(q.fd, FIONREAD, &waiting) == 0 && waiting == 0) {
      const uint64_t writes = record_->writes.load();
      if (q.draining.load() == before) return writes != writes_at_start_;
    }
  }
  std::lock_guard<std::mutex> lock(q.mutex);
  // A drain that began after this question did (while it waited for the mutex) has read every
  // notice posted before it: another would find only later ones.
  const uint64_t began_after = before % 2 == 0 ? before + 2 : before + 3;
  if (q.draining.load() < began_after) q.Drain();
  return record_->writes.load() != writes_at_start_;
}

bool FileWriteWatch::KnownWritten() const {
  return record_ != nullptr && record_->writes.load() != writes_at_start_;
}

bool FileWriteWatch::BeingWritten() {
  if (record_ == nullptr) return false;
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.Drain();
  return record_->open_for_write;
}

void FileWriteWatch::SetUnavailableForTesting(bool unavailable) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.unavailable_for_testing = unavailable;
}

int FileWriteWatch::KernelWatchCount() {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.Drain();
  return static_cast<int>(q.followed.size());
}

}  // namespace platform
