/*
 * Drives the install copy from a setup.ini on a made-up medium to the finished files in a target
 * folder, both inside one temporary folder. BuildCopyListByRole reads the ini, makes the folders
 * and fills a CFileCopyList that must be initialised first. CFileCopier takes the same folders and
 * role in InitByRole, then moves one chunk per Step until the answer is no longer kStepMore.
 * Between steps the unfinished file lies on disk under a hidden name beside its target, where the
 * tests inspect it or change it.
 */
#include "install/copy_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include "tests/install/install_fixture.h"

namespace install {
namespace {

using install_test::Bytes;
using install_test::ReadFile;
using install_test::TempFolder;
using install_test::WriteFile;
namespace fs = std::filesystem;

class CopyTest : public ::testing::Test {
 protected:
  std::string media() const { return tmp_.path() + "/media/"; }
  std::string target() const { return tmp_.path() + "/target/"; }
  void Ini(const std::string& text) { WriteFile(media() + "setup.ini", text); }
  void Source(const std::string& rel, const std::string& data) { WriteFile(media() + rel, data); }

  // A CLIENT section listing `files` (relative source = relative target), no language pack.
  void ListFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string ini = "[CLIENT]\nFileNum=" + std::to_string(files.size()) + "\n";
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      ini += "SourceFileName" + n + "=" + files[i].first + "\n";
      ini += "TargetFileName" + n + "=" + files[i].first + "\n";
      Source(files[i].first, files[i].second);
    }
    ini += "LANGUAGEPACK=0\n";
    Ini(ini);
  }

  // Returns -1 on failure, otherwise the total bytes of the listed files: 8 for "main" and "lang"
  // together. Folder entries add nothing.
  int32_t Build(CFileCopyList* list) {
    EXPECT_TRUE(list->Init());
    return BuildCopyListByRole(list, media(), target(), kRoleClient);
  }

  TempFolder tmp_;
};

TEST_F(CopyTest, OneFileOf1000BytesTakes200StepsAndEndsInside200th) {
  const std::string data = Bytes(1000, 1);
  ListFiles({{"a.bin", data}});
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  // 1000 bytes over 200 steps give 5 bytes a step.
  EXPECT_EQ(copier.chunk_size(), 5u);
  for (int i = 1; i <= 199; ++i) {
    ASSERT_EQ(copier.Step(), CFileCopier::kStepMore) << i;
    EXPECT_EQ(copier.Progress(200), i);
    // Nothing stays open between steps: the partial copy is on disk already, beside the target,
    // which appears only complete.
    EXPECT_EQ(fs::file_size(target() + ".a.bin.part"), static_cast<uintmax_t>(i * 5));
    EXPECT_FALSE(fs::exists(target() + "a.bin"));
  }
  EXPECT_EQ(copier.Step(), CFileCopier::kStepDone);
  // The finishing step does not raise the progress: after 200 steps it still says 199, so a caller
  // has to go by kStepDone, not by a full count.
  EXPECT_EQ(copier.Progress(200), 199);
  EXPECT_EQ(ReadFile(target() + "a.bin"), data);
}

TEST_F(CopyTest, AChunkEndingOnAFileBoundaryMovesOnAndTheNextStepFinishes) {
  // Total 1005, chunk 1005 / 200 = 5. Step 200 copies the last bytes of a.bin (200 * 5 = 1000)
  // with b.bin still to come, so it answers kStepMore, and step 201 takes the remaining 5 bytes.
  ListFiles({{"a.bin", Bytes(1000, 1)}, {"b.bin", Bytes(5, 2)}});
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  for (int i = 1; i <= 200; ++i) ASSERT_EQ(copier.Step(), CFileCopier::kStepMore) << i;
  EXPECT_EQ(copier.Progress(200), 200);
  EXPECT_EQ(copier.Step(), CFileCopier::kStepDone);
  EXPECT_EQ(ReadFile(target() + "a.bin"), Bytes(1000, 1));
  EXPECT_EQ(ReadFile(target() + "b.bin"), Bytes(5, 2));
}

TEST_F(CopyTest, OneStepCrossesSeveralSmallFilesAndStartsTheNext) {
  // Total 2009: chunk 10. The first step takes the three small files whole and one byte more.
  ListFiles({{"1", Bytes(3, 1)}, {"2", Bytes(3, 2)}, {"3", Bytes(3, 3)}, {"4", Bytes(2000, 4)}});
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  ASSERT_EQ(copier.chunk_size(), 10u);
  ASSERT_EQ(copier.Step(), CFileCopier::kStepMore);
  EXPECT_EQ(ReadFile(target() + "1"), Bytes(3, 1));
  EXPECT_EQ(ReadFile(target() + "3"), Bytes(3, 3));
  EXPECT_EQ(fs::file_size(target() + ".4.part"), 1u);
  int result = CFileCopier::kStepMore;
  // Counts the step already made above. The limit of 1000 in the loop turns a copy that never ends
  // into a failure instead of a hang.
  int steps = 1;
  while (result == CFileCopier::kStepMore && steps < 1000) {
    result = copier.Step();
    ++steps;
  }
  EXPECT_EQ(result, CFileCopier::kStepDone);
  EXPECT_EQ(steps, 201);  // 200 full chunks, the 9 bytes left in one more
  EXPECT_EQ(ReadFile(target() + "4"), Bytes(2000, 4));
}

TEST_F(CopyTest, ListsBelowTheStepCountStillFinish) {
  // 7 / 200 rounds down to 0, and a chunk of 0 bytes would never finish, so short lists need a
  // larger one. The empty file adds no bytes but still has to be created.
  ListFiles({{"tiny", Bytes(7, 1)}, {"empty", ""}});
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  int result = CFileCopier::kStepMore;
  for (int i = 0; i < 50 && result == CFileCopier::kStepMore; ++i) result = copier.Step();
  EXPECT_EQ(result, CFileCopier::kStepDone);
  EXPECT_EQ(ReadFile(target() + "tiny"), Bytes(7, 1));
  EXPECT_TRUE(fs::exists(target() + "empty"));
}

TEST_F(CopyTest, ChangesBetweenStepsFailTheNextStepAndSayWhy) {
  struct Case {
    // Also picks the expected path below: names that begin with "source" expect the medium's path,
    // the others the target's.
    const char* name;
    void (*tamper)(const std::string& root, const std::string& media, const std::string& target);
    std::string said;  // on stderr, after "setup: " and the path
  };
  const Case cases[] = {
      {"partial copy grew", [](const std::string&, const std::string&, const std::string& t) {
         // Two steps of 5 bytes have left 10 in the partial copy; this makes it 11, which no
         // longer fits the copy's position.
         std::ofstream(t + "sub/.a.bin.part", std::ios::app) << "x";
       }, "sub/a.bin: its half-copied file was changed during the copy"},
      {"partial copy replaced by a link", [](const std::string&, const std::string&, const std::string& t) {
         fs::remove(t + "sub/.a.bin.part");
         // The link leads to a name that does not exist, so a write that followed it would create
         // the file, and the check for "elsewhere" would see it.
         fs::create_symlink(t + "elsewhere", t + "sub/.a.bin.part");
       }, "sub/a.bin: its half-copied file was changed during the copy"},
      {"source shrank", [](const std::string&, const std::string& m, const std::string&) {
         // 7 bytes are fewer than the 10 already copied, so the next read would start past the
         // end.
         fs::resize_file(m + "sub/a.bin", 7);
       }, "sub/a.bin: is shorter than when the copy began"},
      {"source gone", [](const std::string&, const std::string& m, const std::string&) {
         fs::remove(m + "sub/a.bin");
       }, "sub/a.bin: is missing from the medium"},
      {"source replaced by a link", [](const std::string& r, const std::string& m, const std::string&) {
         fs::remove(m + "sub/a.bin");
         // The link leads to a readable file outside the medium, so opening it would succeed if
         // links were followed.
         fs::create_symlink(r + "/secret", m + "sub/a.bin");
       }, "sub/a.bin: is a symbolic link; only regular files are copied"},
      {"target's folder gone", [](const std::string&, const std::string&, const std::string& t) {
         fs::remove_all(t + "sub");
       }, "sub/a.bin: a folder on its way is missing or is a symbolic link"},
      {"install folder swapped", [](const std::string& r, const std::string&, const std::string& t) {
         // The old path leads to a folder again, but to a new and empty one, so finding the path
         // is not enough to go on. The message is about the folder itself, hence no file name
         // before the colon.
         fs::rename(t, r + "/moved");
         fs::create_directory(t);
       }, ": is no longer the folder the copy began in: it was moved or replaced during the copy"},
  };
  WriteFile(tmp_.path() + "/secret", "not for the install folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target());
    fs::remove_all(tmp_.path() + "/moved");
    fs::remove_all(media());
    Source("sub/a.bin", Bytes(1000, 1));
    Ini("[CLIENT]\nFileNum=2\nSourceFileName1=sub\nTargetFileName1=sub\n"
        "SourceFileName2=sub/a.bin\nTargetFileName2=sub/a.bin\nLANGUAGEPACK=0\n");
    CFileCopier copier;
    ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
    ASSERT_EQ(copier.Step(), CFileCopier::kStepMore);
    // After two steps 10 of the 1000 bytes are copied, so each change below hits a file halfway
    // through.
    ASSERT_EQ(copier.Step(), CFileCopier::kStepMore);
    c.tamper(tmp_.path(), media(), target());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(copier.Step(), CFileCopier::kStepFailed);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string path = std::string(c.name).find("source") == 0 ? media() : target();
    EXPECT_NE(err.find("setup: " + path + c.said), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(target() + "elsewhere"));
    // Nothing half-written is left, in the folder or in the one moved away (removed through the
    // descriptor the copy holds).
    EXPECT_FALSE(fs::exists(target() + "sub/.a.bin.part"));
    EXPECT_FALSE(fs::exists(tmp_.path() + "/moved/sub/.a.bin.part"));
    EXPECT_FALSE(fs::exists(target() + "sub/a.bin"));
  }
}

// A full disk, as a write the file system refuses: the step fails with the target and the
// system's reason on stderr, and leaves no half-written file.
TEST_F(CopyTest, AWriteThatFailsNamesTheTargetAndTheReason) {
  ListFiles({{"a.bin", Bytes(10000, 1)}});
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process when a write exceeds the limit. Ignored, it lets the write
  // fail with EFBIG, which the copier can report.
  const sighandler_t old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The limit holds for the whole process, also for the file in which GoogleTest captures stderr,
  // so the expected message has to stay within 120 bytes. Of the third step's 50 bytes only 20
  // still fit after the first 100.
  small.rlim_cur = 120;  // the file grows by 50 bytes a step: the third step overruns
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStderr();
  int result = CFileCopier::kStepMore;
  for (int i = 0; i < 10 && result == CFileCopier::kStepMore; ++i) result = copier.Step();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, CFileCopier::kStepFailed);
  EXPECT_NE(err.find("setup: " + target() + "a.bin: cannot be written: File too large"),
            std::string::npos) << err;
  EXPECT_FALSE(fs::exists(target() + ".a.bin.part"));
}

TEST_F(CopyTest, PlantedLinksAreReplacedNeverFollowed) {
  ListFiles({{"a.bin", Bytes(1000, 1)}});
  fs::create_directories(target());
  WriteFile(tmp_.path() + "/victim", "keep");
  WriteFile(tmp_.path() + "/victim2", "keep");
  // Links lie at both names the copier writes to, the final and the partial one; following either
  // would overwrite a victim.
  fs::create_symlink(tmp_.path() + "/victim", target() + "a.bin");
  fs::create_symlink(tmp_.path() + "/victim2", target() + ".a.bin.part");
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  int result = CFileCopier::kStepMore;
  while (result == CFileCopier::kStepMore) result = copier.Step();
  EXPECT_EQ(result, CFileCopier::kStepDone);
  EXPECT_EQ(ReadFile(tmp_.path() + "/victim"), "keep");
  EXPECT_EQ(ReadFile(tmp_.path() + "/victim2"), "keep");
  // Reading follows links, so the content check below alone would not show whether the name is
  // still a link.
  EXPECT_FALSE(fs::is_symlink(target() + "a.bin"));
  EXPECT_EQ(ReadFile(target() + "a.bin"), Bytes(1000, 1));
}

TEST_F(CopyTest, AReinstallReplacesFilesWithoutWritingIntoTheOldOnes) {
  // A running program maps its libraries: the old file must stay whole, the new one take its
  // name.
  ListFiles({{"libVelDisp.so", Bytes(1000, 2)}});
  WriteFile(target() + "libVelDisp.so", Bytes(1000, 1));
  ::chmod(target().c_str(), 0755);
  struct stat before {};
  ASSERT_EQ(::stat((target() + "libVelDisp.so").c_str(), &before), 0);
  // Stands for the running program: the open descriptor keeps the old file alive after its name is
  // taken over, and keeps its inode number from being given to the new one, which the comparison
  // below needs.
  const int old_fd = ::open((target() + "libVelDisp.so").c_str(), O_RDONLY);
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  while (copier.Step() == CFileCopier::kStepMore) {
  }
  std::string old_bytes(1000, '\0');
  // Reads through the old descriptor; a copy that had written into the existing file would show
  // the new bytes here.
  EXPECT_EQ(::pread(old_fd, old_bytes.data(), old_bytes.size(), 0), 1000);
  ::close(old_fd);
  EXPECT_EQ(old_bytes, Bytes(1000, 1));
  struct stat after {};
  ASSERT_EQ(::stat((target() + "libVelDisp.so").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(target() + "libVelDisp.so"), Bytes(1000, 2));
  EXPECT_FALSE(fs::exists(target() + ".libVelDisp.so.part"));
}

TEST_F(CopyTest, ProgramsAreRunnableAndDataReadableByAllButNeverSetId) {
  // Modes are set, not carried over: 04700 becomes 0755 and 0600 becomes 0644.
  ListFiles({{"eTovask", Bytes(300, 1)}, {"notes.htm", Bytes(300, 2)}});
  ::chmod((media() + "eTovask").c_str(), 04700);
  ::chmod((media() + "notes.htm").c_str(), 0600);
  CFileCopier copier;
  ASSERT_TRUE(copier.InitByRole(media(), target(), 200, kRoleClient));
  while (copier.Step() == CFileCopier::kStepMore) {
  }
  struct stat st {};
  ASSERT_EQ(::stat((target() + "eTovask").c_str(), &st), 0);
  // The mask 07777 includes the set-id and sticky bits; with 0777 a kept 04000 would go unseen.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((target() + "notes.htm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(CopyTest, BuildFailsOnEveryMissingOrUnsafePiece) {
  struct Case {
    const char* name;
    const char* ini;
  };
  const Case cases[] = {
      {"no FileNum", "[CLIENT]\nLANGUAGEPACK=0\n"},
      {"FileNum read as 9999", "[CLIENT]\nFileNum=9999\nLANGUAGEPACK=0\n"},
      {"second source missing",
       "[CLIENT]\nFileNum=2\nSourceFileName1=sub\nTargetFileName1=sub\nTargetFileName2=x\n"
       "LANGUAGEPACK=0\n"},
      {"literal KeyNotFound",
       "[CLIENT]\nFileNum=1\nSourceFileName1=KeyNotFound\nTargetFileName1=a\nLANGUAGEPACK=0\n"},
      {"no LANGUAGEPACK", "[CLIENT]\nFileNum=1\nSourceFileName1=a\nTargetFileName1=a\n"},
      {"language pack without its FileNum",
       "[CLIENT]\nFileNum=1\nSourceFileName1=a\nTargetFileName1=a\nLANGUAGEPACK=1\n"},
      {"missing source file",
       "[CLIENT]\nFileNum=1\nSourceFileName1=nothere\nTargetFileName1=a\nLANGUAGEPACK=0\n"},
      {"target leaves the install folder",
       "[CLIENT]\nFileNum=1\nSourceFileName1=a\nTargetFileName1=..\\..\\evil\nLANGUAGEPACK=0\n"},
      {"absolute source", "[CLIENT]\nFileNum=1\nSourceFileName1=/etc/hostname\nTargetFileName1=a\n"
                          "LANGUAGEPACK=0\n"},
      {"device as source", "[CLIENT]\nFileNum=1\nSourceFileName1=dev\nTargetFileName1=a\n"
                           "LANGUAGEPACK=0\n"},
      {"cut off inside an entry", "[CLIENT]\nFileNum=1\nSourceFileName1=a\nTarg"},
      {"no file at all", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path() + "/media");
    fs::remove_all(target());
    Source("a", "data");
    fs::create_directories(media() + "sub");
    // Reading /dev/zero never ends, so a link to it must be refused before it is read as a file.
    fs::create_symlink("/dev/zero", media() + "dev");
    if (c.ini != nullptr) Ini(c.ini);
    CFileCopyList list;
    EXPECT_EQ(Build(&list), -1);
    EXPECT_FALSE(fs::exists(tmp_.path() + "/evil"));
  }
  // A file far larger than any copy list is not read at all.
  std::string huge = "[CLIENT]\nFileNum=1\nSourceFileName1=a\nTargetFileName1=a\nLANGUAGEPACK=0\n";
  // 2 << 20 is 2 MiB of filler. The lines before it form a valid list for the "a" left by the last
  // round, so it is the size that brings the -1.
  huge += std::string(2 << 20, ';');
  Ini(huge);
  CFileCopyList list;
  EXPECT_EQ(Build(&list), -1);
  // A folder entry made before the failure stays; no file was copied.
  EXPECT_FALSE(fs::exists(target() + "a"));
}

TEST_F(CopyTest, FolderEntriesAreMadeInOrderAndLanguageEntriesFollow) {
  Source("bin/main", "main");
  Source("language/platform/zh/text", "lang");
  // Section and key names are matched without regard to case, backslashes become slashes, and the
  // language sources are looked up under language/platform/ while their targets go straight into
  // the install folder.
  Ini("[client]\nfilenum=3\n"
      "SourceFileName1=bin\nTargetFileName1=bin\n"
      "SourceFileName2=bin\\main\nTargetFileName2=bin\\main\n"
      "SourceFileName3=bin\nTargetFileName3=bin\n"  // the folder exists by now: no failure
      "LANGUAGEPACK=1\n"
      "[MULTI_LANGUAGE]\nFileNum=2\n"
      "SourceFileName1=zh\nTargetFileName1=zh\n"
      "SourceFileName2=zh\\text\nTargetFileName2=zh\\readme\n");
  CFileCopyList list;
  EXPECT_EQ(Build(&list), 8);
  EXPECT_TRUE(fs::is_directory(target() + "bin"));
  EXPECT_TRUE(fs::is_directory(target() + "zh"));
  // Of the five entries the three for folders (bin twice, zh once) are carried out while building;
  // the list holds the two files.
  ASSERT_EQ(list.count(), 2);
  std::string t, s;
  ASSERT_TRUE(list.First());
  ASSERT_TRUE(list.GetCurrent(&t, &s));
  EXPECT_EQ(t, target() + "bin/main");
  EXPECT_EQ(s, media() + "bin/main");
  ASSERT_TRUE(list.Next());
  ASSERT_TRUE(list.GetCurrent(&t, &s));
  EXPECT_EQ(t, target() + "zh/readme");
  EXPECT_EQ(s, media() + "language/platform/zh/text");
  EXPECT_FALSE(list.Next());
  ASSERT_TRUE(list.GetCurrent(&t, &s));  // the cursor stays on the last entry
  EXPECT_EQ(t, target() + "zh/readme");

  // The same medium without the language pack lists only the client's file.
  std::string ini = ReadFile(media() + "setup.ini");
  // 14 is the length of "LANGUAGEPACK=1". The language section stays in the file but has no effect
  // without the switch.
  ini.replace(ini.find("LANGUAGEPACK=1"), 14, "LANGUAGEPACK=0");
  Ini(ini);
  CFileCopyList without;
  EXPECT_EQ(Build(&without), 4);
  EXPECT_EQ(without.count(), 1);
}

TEST_F(CopyTest, AnEmptyListCannotBeCopied) {
  Ini("[CLIENT]\nFileNum=0\nLANGUAGEPACK=0\n");
  CFileCopyList list;
  // 0 and not -1: an empty list is built without error, and it is the copier that refuses to start
  // on it.
  EXPECT_EQ(Build(&list), 0);
  EXPECT_FALSE(list.First());
  std::string t, s;
  EXPECT_FALSE(list.GetCurrent(&t, &s));
  CFileCopier copier;
  EXPECT_FALSE(copier.InitByRole(media(), target(), 200, kRoleClient));
}

TEST_F(CopyTest, AnInstallFolderIsMadeOneLevelDeepOnly) {
  ListFiles({{"a", "data"}});
  CFileCopyList list;
  ASSERT_TRUE(list.Init());
  // Three levels are missing here and one below. The second build uses the same list, so a failed
  // one has to leave it usable without another Init.
  EXPECT_EQ(BuildCopyListByRole(&list, media(), tmp_.path() + "/no/such/parent/", kRoleClient), -1);
  EXPECT_EQ(BuildCopyListByRole(&list, media(), target(), kRoleClient), 4);
}

TEST(CopyListTest, GrowsPastItsFirstBuffersAndKeepsEveryPath) {
  CFileCopyList list;
  ASSERT_TRUE(list.Init());
  EXPECT_FALSE(list.First());
  const std::string long_part(300, 'p');
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(list.Add("/t/" + std::to_string(i) + long_part, "/s/" + std::to_string(i)));
  }
  // 2048 entries at first, then 512 more each time: 2560 is too few for 3000, 3072 is enough.
  EXPECT_EQ(list.capacity(), 2048 + 2 * 512);
  ASSERT_TRUE(list.First());
  for (int i = 0; i < 3000; ++i) {
    std::string t, s;
    ASSERT_TRUE(list.GetCurrent(&t, &s));
    ASSERT_EQ(t, "/t/" + std::to_string(i) + long_part);
    ASSERT_EQ(s, "/s/" + std::to_string(i));
    // Next fails on the last entry, i = 2999, and succeeds before it.
    EXPECT_EQ(list.Next(), i < 2999);
  }
  // The explicit length keeps the NUL in the string. C calls would see such a path as "a", so Add
  // refuses it.
  EXPECT_FALSE(list.Add(std::string("a\0b", 3), "s"));
}

TEST(CopyListTest, AddBeforeInitIsRefused) {
  CFileCopyList list;
  EXPECT_FALSE(list.Add("t", "s"));
}

}  // namespace
}  // namespace install
