#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "tests/platform/lock_holder.h"
#include "tests/platform/temp_dir.h"

namespace platform {
namespace {

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ETOVASK_LOCK_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("ETOVASK_LOCK_DIR"); }
  TempDir dir_;
};

TEST_F(NamedLockTest, HeldUntilReleasedAndSharedByHolders) {
  EXPECT_FALSE(NamedLock::Exists("eTovask Dictionary"));
  auto first = NamedLock::Hold("eTovask Dictionary");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(NamedLock::Exists("eTovask Dictionary"));
  EXPECT_FALSE(NamedLock::Exists("etovask dictionary"));  // names are case-sensitive
  auto second = NamedLock::Hold("eTovask Dictionary");    // a second copy joins, as it did
  ASSERT_NE(second, nullptr);
  first.reset();
  EXPECT_TRUE(NamedLock::Exists("eTovask Dictionary"));
  second.reset();
  EXPECT_FALSE(NamedLock::Exists("eTovask Dictionary"));  // the stale file is no holder
}

TEST_F(NamedLockTest, SeenAcrossProcessesAndGoneWhenTheHolderDies) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = NamedLock::Hold("Zqs_Server_Event_Wait_For_Teminate");
    const char ok = lock ? 'y' : 'n';
    if (write(to_parent[1], &ok, 1) != 1) _exit(2);
    char c;
    if (read(to_child[0], &c, 1) != 1) _exit(2);
    _exit(0);  // no release: the kernel drops the lock with the process
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(NamedLock::Exists("Zqs_Server_Event_Wait_For_Teminate"));
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(NamedLock::Exists("Zqs_Server_Event_Wait_For_Teminate"));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST_F(NamedLockTest, NamesMapToSafeDistinctFiles) {
  const std::string names[] = {"TovaskDict-Install", "a/../../etc/x", ".hidden", "a b", "a_20b",
                               "\xE5\xAD\x97"};
  std::set<std::string> files;
  for (const std::string& n : names) {
    const std::string path = LockFilePath(n);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir_.path()) << n;
    EXPECT_NE(std::filesystem::path(path).filename().string()[0], '.') << n;
    files.insert(path);
    auto lock = NamedLock::Hold(n);
    ASSERT_NE(lock, nullptr) << n;
    EXPECT_TRUE(std::filesystem::exists(path)) << n;
  }
  EXPECT_EQ(files.size(), std::size(names));
}

TEST_F(NamedLockTest, PlantedLinksAndFoldersAreNotFollowed) {
  const std::string target = dir_.path() + "/target";
  std::ofstream(target) << "keep";
  std::filesystem::create_symlink(target, LockFilePath("linked"));
  EXPECT_EQ(NamedLock::Hold("linked"), nullptr);
  EXPECT_FALSE(NamedLock::Exists("linked"));
  std::filesystem::create_directory(LockFilePath("folder"));
  EXPECT_EQ(NamedLock::Hold("folder"), nullptr);
  EXPECT_FALSE(NamedLock::Exists("folder"));
  setenv("ETOVASK_LOCK_DIR", (dir_.path() + "/missing").c_str(), 1);
  EXPECT_EQ(NamedLock::Hold("x"), nullptr);
  EXPECT_FALSE(NamedLock::Exists("x"));
}


// What the program does with its name while someone else holds the file exclusively: takes it
// without waiting, counts as running at once, and holds its shared lock once the other lets go
// (let_go), until it ends. 0 when all of that held, else the step that failed.
int RunTheProgram(const std::string& name, const std::function<void()>& let_go) {
  auto lock = NamedLock::Hold(name);
  if (lock == nullptr) return 10;
  if (lock->holding()) return 11;          // the other still holds the file
  if (!NamedLock::Exists(name)) return 12;  // yet the program is seen
  let_go();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lock->holding() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!lock->holding()) return 13;
  if (!NamedLock::Exists(name)) return 14;  // seen through its own lock now
  lock.reset();
  if (NamedLock::Exists(name)) return 15;
  return 0;
}

TEST_F(NamedLockTest, AnExclusiveHolderNeverMakesTheOwnerWait) {
  struct Case {
    const char* what;
    bool program_of_another_user;  // needs root
  };
  const Case cases[] = {
      {"the program started by the test's user", false},
      {"the program started by yet another user", true},
  };
  const std::string name = "eTovask Dictionary";
  const std::string file = LockFilePath(name);
  // Like /run/lock: every user may make files there.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 01777), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.program_of_another_user && !lock_test::RunningAsRoot()) continue;
    // The holder made the file first, as any user can, and holds it exclusively.
    std::filesystem::remove(file);
    std::ofstream(file) << "";
    ::chmod(file.c_str(), 0644);
    if (lock_test::RunningAsRoot()) {
      ASSERT_EQ(::chown(file.c_str(), lock_test::kNobody, lock_test::kNogroup), 0);
    }
    lock_test::LockHolder holder({file});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.holds(0));
    EXPECT_TRUE(NamedLock::Exists(name));  // what UnInstall sees before the program starts
    if (!c.program_of_another_user) {
      EXPECT_EQ(RunTheProgram(name, [&] {
                  EXPECT_TRUE(holder.outlasted()) << "taking the name waited for the holder";
                  holder.Release();
                }),
                0);
      continue;
    }
    int let_go[2];
    ASSERT_EQ(pipe(let_go), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(let_go[0]);
      if (!lock_test::BecomeUser(lock_test::kNobody - 1, lock_test::kNogroup - 1)) _exit(20);
      _exit(RunTheProgram(name, [&] {
        if (write(let_go[1], "x", 1) != 1) _exit(21);
      }));
    }
    close(let_go[1]);
    char ch = 0;
    EXPECT_EQ(read(let_go[0], &ch, 1), 1);
    close(let_go[0]);
    EXPECT_TRUE(holder.outlasted()) << "taking the name waited for the holder";
    holder.Release();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Exists() is the same probe whoever holds the file: one exclusive holder, one shared holder,
// or nobody.
TEST_F(NamedLockTest, ExistsWhileAnyoneHoldsTheFile) {
  const std::string name = "Zqs_Server_Event_Wait_For_Teminate";
  auto owner = NamedLock::Hold(name);
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(owner->holding());
  owner.reset();
  EXPECT_FALSE(NamedLock::Exists(name));
  ::chmod(dir_.path().c_str(), 0755);
  lock_test::LockHolder holder({LockFilePath(name)});
  ASSERT_TRUE(holder.holds(0));
  EXPECT_TRUE(NamedLock::Exists(name));
  holder.Release();
  EXPECT_FALSE(NamedLock::Exists(name));
}

}  // namespace
}  // namespace platform
