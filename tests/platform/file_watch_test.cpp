// The write watch: what it counts as a write to the file it follows, and what it does not.
#include "platform/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

using platform::FileWriteWatch;

class WatchedFile {
 public:
  WatchedFile() : path_(dir_.path() + "/f") {
    Put(path_, "0123456789");
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~WatchedFile() { ::close(fd_); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::string Other() const { return dir_.path() + "/g"; }

  static void Put(const std::string& path, const char* text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, std::char_traits<char>::length(text)),
              ssize_t(std::char_traits<char>::length(text)));
    ::close(fd);
  }
  // Writes `text` at the start without changing the size, through a descriptor of its own that
  // stays open until `close` says so; the file's times are set back as they were.
  int Overwrite(const char* text, bool close = true) const {
    struct stat before;
    EXPECT_EQ(::stat(path_.c_str(), &before), 0);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GT(::pwrite(fd, text, std::char_traits<char>::length(text), 0), 0);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::futimens(fd, times), 0);
    if (close) ::close(fd);
    return close ? -1 : fd;
  }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

TEST(FileWriteWatch, WhatCountsAsAWrite) {
  struct Case {
    const char* name;
    std::function<void(const WatchedFile&)> change;
    bool written;
    // A truncation by name has no writer's close after it: the watch cannot tell it from a
    // writer's first step, so the file counts as halfway until a writer closes it.
    bool halfway = false;
  };
  const Case cases[] = {
      {"nothing", [](const WatchedFile&) {}, false},
      {"rewritten in place, size and time kept", [](const WatchedFile& f) { f.Overwrite("abc"); },
       true},
      {"truncated through a descriptor",
       [](const WatchedFile& f) {
         const int fd = ::open(f.path().c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::ftruncate(fd, 3), 0);
         ::close(fd);
       },
       true},
      {"truncated by name",
       [](const WatchedFile& f) { ASSERT_EQ(::truncate(f.path().c_str(), 3), 0); }, true, true},
      {"read by another descriptor",
       [](const WatchedFile& f) {
         char c;
         const int fd = ::open(f.path().c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(::read(fd, &c, 1), 1);
         ::close(fd);
       },
       false},
      {"times set", [](const WatchedFile& f) { ASSERT_EQ(::utimensat(AT_FDCWD, f.path().c_str(), nullptr, 0), 0); },
       false},
      // The open file keeps its bytes: the name now leads elsewhere.
      {"replaced by rename",
       [](const WatchedFile& f) {
         WatchedFile::Put(f.Other(), "other");
         ASSERT_EQ(std::rename(f.Other().c_str(), f.path().c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedFile file;
    FileWriteWatch watch(file.fd());
    ASSERT_TRUE(watch.active());
    c.change(file);
    EXPECT_EQ(watch.Written(), c.written);
    EXPECT_EQ(watch.Written(), c.written) << "asking again changes nothing";
    EXPECT_EQ(watch.BeingWritten(), c.halfway);
  }
}

TEST(FileWriteWatch, WatchesOfOneFileCountFromTheirOwnStart) {
  WatchedFile file;
  FileWriteWatch first(file.fd());
  file.Overwrite("a");
  FileWriteWatch second(file.fd());  // the kernel's one watch of the file, shared
  EXPECT_TRUE(first.Written());
  EXPECT_FALSE(second.Written()) << "a write before the start is not the watch's";
  file.Overwrite("b");
  EXPECT_TRUE(second.Written());
  EXPECT_EQ(FileWriteWatch::KernelWatchCount() >= 1, true);
}

TEST(FileWriteWatch, AWriterHalfwayIsKnownUntilItCloses) {
  WatchedFile file;
  const int before = FileWriteWatch::KernelWatchCount();
  int writer;
  {
    FileWriteWatch watch(file.fd());
    writer = file.Overwrite("abc", /*close=*/false);
    EXPECT_TRUE(watch.BeingWritten());
  }
  // No watch holds the file now; a watch started while the writer still has it open learns
  // that it is halfway.
  {
    FileWriteWatch later(file.fd());
    EXPECT_TRUE(later.BeingWritten());
    EXPECT_FALSE(later.Written());
    ::close(writer);
    EXPECT_FALSE(later.BeingWritten());
  }
  EXPECT_EQ(FileWriteWatch::KernelWatchCount(), before) << "the kernel follows it no more";
}

TEST(FileWriteWatch, AWatchThatCannotBeSetUpAnswersNothing) {
  WatchedFile file;
  FileWriteWatch::SetUnavailableForTesting(true);
  FileWriteWatch watch(file.fd());
  FileWriteWatch::SetUnavailableForTesting(false);
  EXPECT_FALSE(watch.active());
  // What an operator is told: the hook stands for a user with no inotify instance left.
  EXPECT_NE(watch.WhyInactive().find("fs.inotify.max_user_instances"), std::string::npos)
      << watch.WhyInactive();
  file.Overwrite("abc");
  EXPECT_FALSE(watch.Written());
  EXPECT_FALSE(watch.BeingWritten());
  FileWriteWatch closed(-1);
  EXPECT_FALSE(closed.active());
  EXPECT_FALSE(closed.WhyInactive().empty());
  FileWriteWatch live(file.fd());
  ASSERT_TRUE(live.active());
  EXPECT_EQ(live.WhyInactive(), "");
}

TEST(FileWriteWatch, TheKernelsWatchGoesWithTheLastWatch) {
  const int before = FileWriteWatch::KernelWatchCount();
  {
    WatchedFile a, b;
    FileWriteWatch wa(a.fd()), wa2(a.fd()), wb(b.fd());
    EXPECT_EQ(FileWriteWatch::KernelWatchCount(), before + 2);
  }
  EXPECT_EQ(FileWriteWatch::KernelWatchCount(), before);
}

// Many threads ask at once, most of them without taking the queue's lock, while notices about
// another file keep arriving and being drained: a write that ended before a question began is
// counted by that question, whichever thread drained its notice.
TEST(FileWriteWatch, AWriteThatEndedIsSeenByEveryLaterQuestion) {
  WatchedFile busy;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    FileWriteWatch drains(busy.fd());
    while (!stop.load()) {
      busy.Overwrite("abc");
      drains.Written();
    }
  });
  for (int round = 0; round < 50; ++round) {
    WatchedFile file;
    std::atomic<bool> written{false};
    std::atomic<int> missed{0};
    // Each asker's watch begins before the write.
    std::vector<std::unique_ptr<FileWriteWatch>> watches;
    for (int t = 0; t < 6; ++t) watches.push_back(std::make_unique<FileWriteWatch>(file.fd()));
    std::vector<std::thread> askers;
    for (auto& w : watches) {
      askers.emplace_back([&, watch = w.get()] {
        for (;;) {
          const bool ended = written.load();
          const bool seen = watch->Written();
          if (ended) {
            if (!seen) missed.fetch_add(1);
            return;
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 50 * round));
    file.Overwrite("xyz");
    written.store(true);
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(missed.load(), 0) << "round " << round;
  }
  stop.store(true);
  churn.join();
}

}  // namespace
