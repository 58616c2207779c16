#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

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

}  // namespace
}  // namespace platform
