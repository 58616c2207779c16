// Knowing that a file open in this process was written to, by this process or any other, even
// when the write leaves its size and modification time as they were (a rewrite in place within
// one tick of the clock that file times are taken from).
//
// A watch follows the file open at a descriptor: the file itself, never a path that could be
// made to name another. All watches of the process share one kernel notification queue; the
// queue is read whenever a watch is asked, so a write that finished before the question is
// always counted. What a watch cannot know: a write still under way (its notice is posted when
// it ends) and writes through a shared memory mapping.
//
// A watch that cannot be set up (no notification facility, no notification queue left for the
// user, the user's limit of watches reached, no /proc) is not active: it answers nothing, says
// why (WhyInactive), and its owner relies on its own checks.
// A watch that was active and can no longer tell (notices were lost, the system dropped it)
// answers as if the file had been written.
#ifndef ETOVASK_PLATFORM_FILE_WATCH_H_
#define ETOVASK_PLATFORM_FILE_WATCH_H_

#include <cstdint>
#include <string>

namespace platform {

class FileWriteWatch {
 public:
  // Starts watching the file open at `fd`. Writes finished before this are not counted.
  explicit FileWriteWatch(int fd);
  ~FileWriteWatch();
  FileWriteWatch(const FileWriteWatch&) = delete;
  FileWriteWatch& operator=(const FileWriteWatch&) = delete;

  bool active() const { return record_ != nullptr; }
  // Why the watch could not be set up, for an operator ("" for an active watch).
  std::string WhyInactive() const;
  // The file was written to (or truncated) since the watch began, or the watch can no longer
  // tell. False for a watch that is not active.
  bool Written();
  // The same from the notices read so far, without asking the kernel: a write can have been
  // posted that this does not count yet.
  bool KnownWritten() const;
  // A write to the file has been seen and the descriptor it came through has not been closed
  // since: its writer may be halfway. Known only from writes seen while some watch of the
  // process followed the file. False for a watch that is not active.
  bool BeingWritten();

  struct Record;

  // Makes every watch started from now on fail to set up, as when the user has no notification
  // queue left (true), or lets them be set up again (false). For tests.
  static void SetUnavailableForTesting(bool unavailable);
  // How many files the process's watches follow in the kernel now. For tests.
  static int KernelWatchCount();

 private:
  Record* record_ = nullptr;  // shared by the watches of one file; owned by the process's queue
  uint64_t writes_at_start_ = 0;
  // For a watch that is not active: the step that failed and its errno.
  enum class Step { kNone, kQueue, kWatch } failed_step_ = Step::kNone;
  int failed_errno_ = 0;
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_FILE_WATCH_H_
