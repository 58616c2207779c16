/*
 * Exercises the helpers that setup and UnInstall share: deleting installed files from a list,
 * writing shortcuts, running regsvr32, finding the Start Menu, and checking install paths and disk
 * space. Fixture tests work in a temporary folder, with a fake system standing in for the user id,
 * reboot, free space and current folder, and a recorder standing in for message boxes. Outcomes
 * are judged by what is left on disk, the recorded box texts and, where a helper also reports to
 * the terminal, captured stderr. Recorded boxes and runs pile up within a test, so a test that
 * needs a fresh count clears them first.
 */
#include "install/product_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "install/install_folder.h"
#include "install/paths.h"
#include "install/install_strings.h"
#include "install/setup_checks.h"
#include "install/start_menu.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/install/install_fixture.h"

namespace install {
namespace {

using install_test::FakeSystem;
using install_test::ReadFile;
using install_test::Sandbox;
using install_test::TempFolder;
using install_test::WriteFile;
namespace fs = std::filesystem;

// Member order matters: sandbox_ is built from tmp_'s path and a pointer to system_, so both must
// be declared before it. Destruction runs in reverse, so the sandbox also goes before the things
// it refers to.
class HelpersTest : public ::testing::Test {
 protected:
  HelpersTest() : sandbox_(tmp_.path(), &system_) {}
  // Ends in a slash so that file names can be appended directly. Expectations about the folder
  // itself are spelt tmp_.path() + "/dict" instead, because the reports name it without the slash.
  std::string install() const { return tmp_.path() + "/dict/"; }
  // Returns the texts of the boxes recorded since the last boxes_.Clear(), oldest first, converted
  // to UTF-8 so they compare with plain literals.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : boxes_.requests()) out.push_back(platform::Utf16ToUtf8(r.text));
    return out;
  }

  TempFolder tmp_;
  FakeSystem system_;
  Sandbox sandbox_;
  platform::RecordingMessageSink boxes_;
};

TEST_F(HelpersTest, DeletesTheListedFilesThenTheFolderQuietly) {
  WriteFile(install() + "eTovask", "x");
  WriteFile(install() + "Template/a.xsl", "x");
  // The order of entries counts: Template follows the file inside it, so it is empty when its turn
  // comes, and the list names itself last. FileNum=6 with no FileName5 leaves a gap that must not
  // stop the run before entry 6. The backslash in entry 2 has to be taken as a folder separator
  // for Template/a.xsl to be found.
  WriteFile(install() + "filelist.txt",
            "[Installed Files]\nFileNum=6\nFileName1=eTovask\nFileName2=Template\\a.xsl\n"
            "FileName3=Template\nFileName4=gone.txt\nFileName6=filelist.txt\n");
  EXPECT_TRUE(DeleteInstalledFiles(install(), "filelist.txt"));
  EXPECT_FALSE(fs::exists(tmp_.path() + "/dict"));
  EXPECT_TRUE(Texts().empty());  // a file already gone and a missing key need no report
}

TEST_F(HelpersTest, AFolderThatStillHoldsFilesIsReportedWithTheInstallFolder) {
  WriteFile(install() + "data/extra.bin", "user's own file");
  // The list names the folder data but not the file inside it, so data cannot be removed, and
  // neither can the install folder above it.
  WriteFile(install() + "filelist.txt", "[Installed Files]\nFileNum=2\nFileName1=data\nFileName2=filelist.txt\n");
  ::testing::internal::CaptureStderr();
  // True even though folders remain: the result says that the list could be read and worked
  // through, while leftovers are told in the box and on the terminal.
  EXPECT_TRUE(DeleteInstalledFiles(install(), "filelist.txt"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(Texts().size(), 1u);
  // Both failures share one box, a CRLF after each. The install folder's line has two spaces
  // before the quote and an entry's line has one, so the two texts are not interchangeable.
  EXPECT_EQ(Texts()[0], "Failed to delete directory \"" + install() + "data\"\r\n"
                        "Failed to delete directory  \"" + tmp_.path() + "/dict\"\r\n");
  EXPECT_TRUE(fs::exists(install() + "data/extra.bin"));
  // The list stays for a second run, which can finish once the folder is emptied.
  EXPECT_TRUE(fs::exists(install() + "filelist.txt"));
  EXPECT_NE(err.find(install() + "data: not deleted: Directory not empty\n"), std::string::npos) << err;
  EXPECT_NE(err.find(install() + "filelist.txt: kept, so that the removal can be run again\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find(tmp_.path() + "/dict: not deleted: it still holds files\n"), std::string::npos) << err;
  // The second run relies on the list kept by the first. With the user's file gone, the same two
  // entries now succeed and the install folder goes too, without a box.
  fs::remove(install() + "data/extra.bin");
  boxes_.Clear();
  EXPECT_TRUE(DeleteInstalledFiles(install(), "filelist.txt"));
  EXPECT_TRUE(Texts().empty());
  EXPECT_FALSE(fs::exists(tmp_.path() + "/dict"));
}

TEST_F(HelpersTest, AnEmptyFileNumListsNothingButTheFolderIsStillTried) {
  WriteFile(install() + "eTovask", "x");
  // A FileNum key that is present but empty counts as zero entries and still returns true; a list
  // with no FileNum key at all returns false. Since eTovask is never listed it survives, which is
  // why removing the folder fails and is reported.
  WriteFile(install() + "filelist.txt", "[Installed Files]\nFileNum=\nFileName1=eTovask\n");
  EXPECT_TRUE(DeleteInstalledFiles(install(), "filelist.txt"));
  EXPECT_TRUE(fs::exists(install() + "eTovask"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Failed to delete directory  \"" + tmp_.path() +
                                               "/dict\"\r\n"}));
}

TEST_F(HelpersTest, TheReportKeepsTheInstallFoldersLineWhenTheEntriesFillIt) {
  // One entry gives the entries 50 bytes; its own line is longer and is counted instead.
  WriteFile(install() + "a-folder-with-a-rather-long-name/kept", "user's");
  // The entry's line cannot fit in 50 bytes: the text up to the opening quote takes 28, the
  // folder's name 32, and the closing quote with CRLF 3, which is 63 before the path in front of
  // the name is added.
  WriteFile(install() + "filelist.txt",
            "[Installed Files]\nFileNum=1\nFileName1=a-folder-with-a-rather-long-name\n");
  EXPECT_TRUE(DeleteInstalledFiles(install(), "filelist.txt"));
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "... and 1 more\r\nFailed to delete directory  \"" + tmp_.path() +
                            "/dict\"\r\n");
}

TEST_F(HelpersTest, WithoutAListNothingIsDeleted) {
  // Three ways to have no usable list: no file, no FileNum, and the wrong section. The case
  // without a file must come first, because the later rounds leave filelist.txt behind and nothing
  // removes it between rounds.
  for (const char* list : {"", "[Installed Files]\nFileName1=eTovask\n", "[Other]\nFileNum=1\n"}) {
    SCOPED_TRACE(list);
    WriteFile(install() + "eTovask", "x");
    if (*list != '\0') WriteFile(install() + "filelist.txt", list);
    EXPECT_FALSE(DeleteInstalledFiles(install(), "filelist.txt"));
    EXPECT_TRUE(fs::exists(install() + "eTovask"));
  }
  EXPECT_TRUE(Texts().empty());
}

TEST_F(HelpersTest, EntriesThatLeaveTheInstallFolderAreRefusedAndLinksNotFollowed) {
  WriteFile(tmp_.path() + "/precious/keep", "keep");
  fs::create_directories(install());
  fs::create_symlink(tmp_.path() + "/precious", install() + "link");
  // Entries 1 and 2 try the two ways out, a parent step written with backslashes and an absolute
  // path. Entry 3 lies inside the folder but is a link to a folder outside it.
  WriteFile(install() + "filelist.txt",
            "[Installed Files]\nFileNum=2000000000\nFileName1=..\\precious\\keep\n"
            "FileName2=" + tmp_.path() + "/precious/keep\nFileName3=link\nFileName4=filelist.txt\n");
  // A huge count with a handful of keys still ends at once.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(DeleteInstalledFiles(install(), "filelist.txt"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The box may drop lines for want of room; the terminal names every refused entry.
  EXPECT_NE(err.find(install() + "..\\precious\\keep: not deleted: the entry leaves the install folder"),
            std::string::npos) << err;
  // An absolute entry is reported as the install folder with the entry appended, so the message
  // shows the text of the list rather than a path that was tried.
  EXPECT_NE(err.find(install() + tmp_.path() + "/precious/keep: not deleted: the entry leaves the "
                     "install folder"),
            std::string::npos) << err;
  // This check gives the next one its meaning: fs::exists follows links, so it would also be false
  // for a link whose target had vanished. With the target still there, false means that the link
  // itself was removed.
  EXPECT_EQ(ReadFile(tmp_.path() + "/precious/keep"), "keep");
  EXPECT_FALSE(fs::exists(install() + "link"));
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_NE(Texts()[0].find("Failed to delete file \"" + install() + "..\\precious\\keep\""),
            std::string::npos);
}

TEST_F(HelpersTest, ShortcutsQuoteAndEscapeTheirTargets) {
  struct Case {
    std::string target;
    std::vector<std::string> args;
    std::string exec_line;
  };
  // Expected lines pass through two escapings after the C++ literal is read. Quoting puts one
  // backslash before a quote, dollar, backtick or backslash, and the desktop file's string rule
  // then doubles each backslash. So a dollar ends up behind two backslashes, and a single
  // backslash becomes two, then four. A percent sign is doubled because a single one would start a
  // field code, and an empty argument needs quotes to survive as an argument.
  const Case cases[] = {
      {"/opt/TovaskDict/eTovask", {}, "Exec=/opt/TovaskDict/eTovask"},
      {"/opt/My Dict/eTovask", {}, "Exec=\"/opt/My Dict/eTovask\""},
      {"/opt/a\"b$c`d/x", {}, "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/x\""},
      {"/opt/back\\slash/x", {}, "Exec=\"/opt/back\\\\\\\\slash/x\""},
      {"/opt/100%/x", {"--page", "%f"}, "Exec=/opt/100%%/x --page %%f"},
      {"/opt/x", {""}, "Exec=/opt/x \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Every case writes to the same path, so CreateShortcut must also replace a shortcut that
    // already exists.
    const std::string link = tmp_.path() + "/link.desktop";
    ASSERT_TRUE(CreateShortcut(c.target, link, "E-version of Tovask Dictionary", c.args,
                               "/opt/My Dict/eTovask.png"));
    const std::string text = ReadFile(link);
    // The line breaks on both sides make this match a whole line, so extra text after the expected
    // command would fail.
    EXPECT_NE(text.find("\n" + c.exec_line + "\n"), std::string::npos) << text;
    // The icon path has a space yet stays unquoted: quoting belongs to the Exec line, not to other
    // values.
    EXPECT_NE(text.find("\nIcon=/opt/My Dict/eTovask.png\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // Mode 0644 exactly: every user can read the shortcut, only its owner can change it, and it is
    // not executable.
    EXPECT_EQ(fs::status(link).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
  }
  // A line break in a name must not start a new key.
  ASSERT_TRUE(CreateShortcut("/x", tmp_.path() + "/n.desktop", "a\nExec=/bin/evil", {}));
  EXPECT_EQ(ReadFile(tmp_.path() + "/n.desktop").find("\nExec=/bin/evil"), std::string::npos);
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // at "/x" and be accepted. A target with an embedded NUL is refused.
  EXPECT_FALSE(CreateShortcut(std::string("/x\0y", 4), tmp_.path() + "/z.desktop", "d", {}));
}

TEST_F(HelpersTest, AdministratorIsTheSuperuser) {
  // The user id is asked for on each call, so a change shows at once and no earlier answer is
  // remembered.
  system_.uid = 0;
  EXPECT_TRUE(IsAdministrator());
  system_.uid = 1000;
  EXPECT_FALSE(IsAdministrator());
}

TEST_F(HelpersTest, RestartGoesThroughSystemdAndReportsARefusal) {
  RebootSystem();
  ASSERT_EQ(system_.runs.size(), 1u);
  EXPECT_EQ(system_.runs[0], (std::vector<std::string>{"/usr/bin/systemctl", "reboot"}));
  EXPECT_TRUE(Texts().empty());
  // The status of the failed command is the number shown in the box, here 1. The first call
  // succeeded and added no box, so exactly one text is expected.
  system_.reboot_status = 1;
  RebootSystem();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"ExitWindowEx : Error Code(1)"}));
}

TEST_F(HelpersTest, TheInstalledRegsvr32GetsTheFullPathAsOneArgument) {
  const std::string folder = tmp_.path() + "/My Dict";
  fs::create_directories(folder);
  install_test::InstallRecordingRegsvr32(folder, tmp_.path() + "/regsvr32.log");
  // The folder is given once with a trailing slash and once without, and both must give a single
  // slash before the library. The last argument chooses removal, which puts /u before /s.
  EXPECT_EQ(RunRegsvr32(folder + "/", "libVelDisp.so", false), RegistrationRun::kSucceeded);
  EXPECT_EQ(RunRegsvr32(folder, "libVelPlay.so", true), RegistrationRun::kSucceeded);
  // The recording program brackets each argument, so a path split at the space in "My Dict" would
  // show up as two brackets.
  EXPECT_EQ(ReadFile(tmp_.path() + "/regsvr32.log"),
            "[/s][" + folder + "/libVelDisp.so]\n[/u][/s][" + folder + "/libVelPlay.so]\n");
  EXPECT_EQ(system_.runs[0][0], folder + "/regsvr32");
  EXPECT_EQ(RunRegsvr32(tmp_.path() + "/nowhere/", "libVelDisp.so", false),
            RegistrationRun::kNotStarted);
}

TEST_F(HelpersTest, AFailedRegistrationIsReportedOnTheTerminal) {
  const std::string folder = tmp_.path() + "/dict";
  WriteFile(folder + "/regsvr32", "#!/bin/sh\nexit 3\n");
  ::chmod((folder + "/regsvr32").c_str(), 0755);
  ::testing::internal::CaptureStderr();
  // kFailed means that the program ran and returned a non-zero status, here 3; kNotStarted means
  // that it never ran, and the report then gives the reason instead of a status.
  EXPECT_EQ(RunRegsvr32(folder, "libVelDisp.so", false), RegistrationRun::kFailed);
  EXPECT_EQ(RunRegsvr32(tmp_.path() + "/nowhere", "libVelPlay.so", true),
            RegistrationRun::kNotStarted);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("regsvr32: /s " + folder + "/libVelDisp.so: failed with status 3"),
            std::string::npos) << err;
  EXPECT_NE(err.find("regsvr32: /u /s " + tmp_.path() + "/nowhere/libVelPlay.so: not run: " +
                     tmp_.path() + "/nowhere: does not exist"),
            std::string::npos) << err;
  EXPECT_TRUE(Texts().empty());
}

TEST_F(HelpersTest, TheProcessRunnerNeverSearchesOrUsesAShell) {
  SystemServices real;
  int error = 0;
  EXPECT_EQ(real.RunAndWait({"/bin/true"}, &error), 0);
  EXPECT_EQ(real.RunAndWait({"/bin/false"}, &error), 1);
  // A bare name gives -1, not 0, because PATH is not searched. The next call passes a whole shell
  // line as argv[0]: it is taken as one file name that does not exist, whereas a shell would have
  // run the touch and created "owned".
  EXPECT_EQ(real.RunAndWait({"true"}, &error), -1);
  EXPECT_EQ(real.RunAndWait({"/bin/true; touch " + tmp_.path() + "/owned"}, &error), -1);
  EXPECT_FALSE(fs::exists(tmp_.path() + "/owned"));
  EXPECT_EQ(real.RunAndWait({}, &error), -1);
}

TEST_F(HelpersTest, FreeSpaceOfAFolderNotYetMadeIsThatOfItsVolume) {
  SystemServices real;
  uint64_t free_bytes = 0;
  // Three levels of this path do not exist, so the query has to climb to the nearest folder that
  // does; asking about the path itself would fail.
  EXPECT_TRUE(real.FreeBytes(tmp_.path() + "/not/yet/made/", &free_bytes));
  EXPECT_GT(free_bytes, 0u);
}

TEST_F(HelpersTest, StartMenuComesFromTheMachineThenTheUser) {
  platform::RegKey machine, user;
  std::string folder;
  // The two keys hold differently named values, "Common Start Menu" for the machine and "Start
  // Menu" for the user. An empty value counts as absent: it makes the lookup move on to the
  // user's, and fail once both are empty.
  ASSERT_EQ(machine.Create("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
            platform::RegStatus::kOk);
  ASSERT_EQ(user.Create("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
            platform::RegStatus::kOk);
  machine.SetString("Common Start Menu", tmp_.path() + "/all");
  user.SetString("Start Menu", tmp_.path() + "/mine");
  ASSERT_TRUE(LookupStartMenu(&folder));
  EXPECT_EQ(folder, tmp_.path() + "/all");
  machine.SetString("Common Start Menu", "");
  ASSERT_TRUE(LookupStartMenu(&folder));
  EXPECT_EQ(folder, tmp_.path() + "/mine");
  user.SetString("Start Menu", "");
  EXPECT_FALSE(LookupStartMenu(&folder));
}

TEST_F(HelpersTest, StartMenuEntriesGoAndTheFolderOnlyWhenEmpty) {
  const std::string product = tmp_.path() + "/menu/E-version-of-Tovask-Dictionary/";
  EXPECT_EQ(ProductMenuFolder(tmp_.path() + "/menu"), product);
  for (const char* name : {"velnor-etovask.desktop", "velnor-etovask-uninstall.desktop",
                           "velnor-etovask-configuration.desktop", "velnor-etovask-server.desktop",
                           "velnor-etovask-server-uninstall.desktop"}) {
    WriteFile(product + name, "x");
  }
  StartMenuFolder menu;
  std::string why;
  std::vector<std::string> failures;
  // Open comes before RemoveEntries and can be repeated on the same object to point it at another
  // menu. The false asks it not to create the folder, as the no-menu case below confirms.
  ASSERT_TRUE(menu.Open(tmp_.path() + "/menu", false, &why)) << why;
  EXPECT_TRUE(menu.RemoveEntries(&failures));
  EXPECT_FALSE(fs::exists(product));
  EXPECT_TRUE(failures.empty());
  WriteFile(product + "velnor-etovask-configuration.desktop", "x");
  WriteFile(product + "notes.txt", "user's");
  ASSERT_TRUE(menu.Open(tmp_.path() + "/menu/", false, &why)) << why;
  // The folder stays for what is not the product's, and that counts as not removed.
  EXPECT_FALSE(menu.RemoveEntries(&failures));
  EXPECT_EQ(failures, std::vector<std::string>{product + ": still holds other files"});
  EXPECT_TRUE(fs::exists(product + "notes.txt"));
  EXPECT_FALSE(fs::exists(product + "velnor-etovask-configuration.desktop"));
  // A menu folder that is not there holds nothing to remove.
  ASSERT_TRUE(menu.Open(tmp_.path() + "/no-menu", false, &why)) << why;
  failures.clear();
  EXPECT_TRUE(menu.RemoveEntries(&failures));
  EXPECT_FALSE(fs::exists(tmp_.path() + "/no-menu"));
  // The names are the same in every language, so UnInstall removes what setup made.
  platform::SetUiLanguage(platform::kLangZhTw);
  // The link's file name matches the one used under English above, while the product folder's name
  // follows the interface language. The switch comes last because the expectations above need the
  // English folder name.
  EXPECT_EQ(LinkFileName(setup_ids::kUninstallLink), "velnor-etovask-uninstall.desktop");
  EXPECT_EQ(ProductMenuFolder("/m"), "/m/Tovask字典電子版/");
}

TEST_F(HelpersTest, MovingOffTheMediumEntersTheTemporaryFolder) {
  // A process whose current folder lies on the medium keeps it from being unmounted, so the move
  // has to change the working folder; the fake records where to.
  system_.temp_folder = "/var/tmp";
  EXPECT_TRUE(MoveOffInstallMedia());
  EXPECT_EQ(system_.changed_to, "/var/tmp");
}

TEST(InstallStringsTest, EveryMessageExistsInEveryLanguage) {
  // The numbering has gaps: 9 has no text and 29 lacks an English one, so both are left out here
  // and checked separately below.
  const uint32_t setup_ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18, 20, 24, 25, 26,
                                30, 31, 32, 33};
  for (platform::LangId lang : {platform::kLangZhTw, platform::kLangEnUs, platform::kLangZhCn}) {
    for (uint32_t id : setup_ids) EXPECT_TRUE(ToolStringPresent(StringTable::kSetup, lang, id)) << lang << " " << id;
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 10u, 11u, 12u, 13u, 14u, 15u, 16u}) {
      EXPECT_TRUE(ToolStringPresent(StringTable::kUninstall, lang, id)) << lang << " " << id;
    }
  }
  // 29 has no English text: an English user sees the Traditional Chinese one, never an empty box.
  EXPECT_FALSE(ToolStringPresent(StringTable::kSetup, platform::kLangEnUs, 29));
  EXPECT_EQ(LoadToolString(StringTable::kSetup, platform::kLangEnUs, 29), u"安裝程序讀取用戶信息文件失敗");
  EXPECT_EQ(LoadToolString(StringTable::kSetup, platform::kLangZhCn, 13), u"卸载Tovask字典");
  EXPECT_EQ(LoadToolString(StringTable::kSetup, platform::kLangZhTw, 17), u"移除Tovask字典伺服器");
  // The two tables share numbers with different texts.
  EXPECT_EQ(LoadToolString(StringTable::kUninstall, platform::kLangEnUs, 2), u"Uninstall Tovask Dictionary");
  EXPECT_EQ(LoadToolString(StringTable::kSetup, platform::kLangEnUs, 2), u"E-version of Tovask Dictionary");
  // A number with no text yields an empty string rather than an error, so callers get no other
  // sign of a wrong number.
  EXPECT_EQ(LoadToolString(StringTable::kSetup, platform::kLangEnUs, 9), u"");
}

TEST(InstallPathTest, CharacterRules) {
  struct Case {
    const char* path;
    uint32_t message;
  };
  // The result is the number of the setup message to show, or 0 when the path is accepted: 26 for
  // an empty path, 24 for a forbidden character. One colon is allowed and a second is not. A
  // relative path passes here, since CheckDiskSpace makes it absolute later.
  const Case cases[] = {
      {"/opt/TovaskDict", 0},
      {"/opt/Program Files/TovaskDict", 0},
      {"relative/dict", 0},
      {"/srv/a:b", 0},
      {"", 26},
      {"/srv/a:b:c", 24},
      {"/opt/字典", 24},
      {"/opt/a\\b", 24},
      {"/opt/a*b", 24},
      {"/opt/a?b", 24},
      {"/opt/a\"b", 24},
      {"/opt/a<b", 24},
      {"/opt/a>b", 24},
      {"/opt/a|b", 24},
      {"/opt/a\nb", 24},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckInstallPath(c.path), c.message) << c.path;
  // The limit counts the whole path: the slash and 257 letters make 258 bytes, which pass, and one
  // more is refused.
  EXPECT_EQ(CheckInstallPath("/" + std::string(257, 'a')), 0u);
  EXPECT_EQ(CheckInstallPath("/" + std::string(258, 'a')), 24u);
}

TEST_F(HelpersTest, DiskSpaceIsCountedInWholeMegabytes) {
  struct Case {
    bool readable;
    uint64_t free_bytes;
    bool ok;
    std::vector<std::string> messages;
  };
  // Free space is rounded down to whole megabytes: one byte short of 100 MB counts as 99 and
  // fails. For 5 << 40 the low 32 bits are all zero, so a count cut to 32 bits would read as no
  // space at all.
  const Case cases[] = {
      {true, uint64_t{100} << 20, true, {}},
      {true, (uint64_t{100} << 20) - 1, false, {"Free space on this disk is scarce!"}},
      {true, uint64_t{5} << 40, true, {}},  // beyond 32 bits
      {false, 0, false, {"Illegitimate driver"}},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    system_.free_readable = c.readable;
    system_.free_bytes = c.free_bytes;
    std::string path = "/opt/TovaskDict";
    EXPECT_EQ(CheckDiskSpace(path, 100), c.ok);
    // The path is rewritten in place with a trailing slash even when the check fails, so the
    // caller's string changes either way.
    EXPECT_EQ(path, "/opt/TovaskDict/");
    EXPECT_EQ(Texts(), c.messages);
  }
  // A relative folder is taken from the current folder, so RootPath names it wherever it is read.
  system_.free_readable = true;
  system_.free_bytes = uint64_t{1} << 30;
  std::string relative = "dict";
  EXPECT_TRUE(CheckDiskSpace(relative, 100));
  EXPECT_EQ(relative, fs::current_path().string() + "/dict/");
}

TEST(InstallPathTest, FoldersAreSpeltPlainly) {
  // The cleaning is purely textual: repeated slashes and "." steps go, and one slash is put at the
  // end. Dropping ".." the same way could name a different folder when the part before it is a
  // link.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/T/.", "/opt/T/"},     {"/opt//T", "/opt/T/"},   {"/opt/./T/", "/opt/T/"},
      {"//opt/B/.", "/opt/B/"},    {"/opt/T/././/", "/opt/T/"}, {"/", "/"},
      {"/.", "/"},                 {"/opt/../T", "/opt/../T/"},  // ".." is the walk's to refuse
  };
  for (const auto& [typed, plain] : cases) EXPECT_EQ(PlainFolder(typed), plain) << typed;
  EXPECT_TRUE(PathWithin("/opt/E/new", "/opt/E"));
  EXPECT_TRUE(PathWithin("/opt/E", "/opt/E"));
  // Containment is judged by whole path components; a plain prefix comparison would take /opt/Ex
  // for a folder inside /opt/E.
  EXPECT_FALSE(PathWithin("/opt/Ex", "/opt/E"));
  EXPECT_FALSE(PathWithin("/opt", "/opt/E"));
}

// A user makes and removes a link at the name while root makes or opens the folder there: every
// refusal says what happened (a link, or a name replaced meanwhile), never a bare errno text
// such as "No such file or directory".
TEST_F(HelpersTest, AFolderRacedByALinkIsRefusedForWhatHappened) {
  const std::string menu = tmp_.path() + "/menu";
  fs::create_directories(menu);
  const Fd dir = OpenFolderNoFollow(menu);
  ASSERT_TRUE(dir.valid());
  const std::string name = "E-version-of-Tovask-Dictionary";
  std::atomic<bool> stop{false};
  // The thread captures locals by reference, so it must be joined before they go out of scope. Its
  // loop is bounded as well, so it ends even if stop is never set.
  std::thread user([&] {
    for (int i = 0; i < 200000 && !stop; ++i) {
      ::symlinkat("/tmp", dir.get(), name.c_str());
      ::unlinkat(dir.get(), name.c_str(), 0);
    }
  });
  std::set<std::string> reasons;
  for (int i = 0; i < 3000; ++i) {
    std::string why;
    Fd product;
    const bool make = i % 2 == 0;
    // Even rounds may create the folder and odd ones only open it, so both paths meet the race. A
    // folder that was opened is removed again at once; left in place, it would make the other
    // thread's symlinkat fail and end the race.
    if (OpenOwnerOnlyFolderAt(dir.get(), name, make, name, &product, &why) == FolderWalk::kOpened) {
      ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
    } else if (!why.empty()) {
      // The reason starts with the name passed as the label; cutting it off leaves just the
      // explanation, and the set keeps each one once.
      reasons.insert(why.substr(name.size()));
    }
  }
  stop = true;
  user.join();
  const std::set<std::string> truthful = {
      ": is a symbolic link", ": does not exist",
      ": was replaced while it was being made (a link or file came and went)",
      ": was replaced while it was being opened (a link or file came and went)"};
  // Which reasons occur depends on timing, so the test does not demand that all of them appear,
  // only that none falls outside the list.
  for (const std::string& r : reasons) EXPECT_EQ(truthful.count(r), 1u) << r;
}

TEST(InstallPathTest, BrowsingAppendsTheProductFolder) {
  // The product folder is added with exactly one slash, whether or not the chosen folder ends in
  // one, and the root does not yield a double slash. An empty choice gives no path at all rather
  // than "/TovaskDict/".
  EXPECT_EQ(BrowsedInstallPath("/srv"), "/srv/TovaskDict/");
  EXPECT_EQ(BrowsedInstallPath("/srv/apps/"), "/srv/apps/TovaskDict/");
  EXPECT_EQ(BrowsedInstallPath("/"), "/TovaskDict/");
  EXPECT_EQ(BrowsedInstallPath(""), std::nullopt);
  // The default applies only when no path is given; a path that is given comes back unchanged,
  // trailing slash included.
  EXPECT_EQ(InitialInstallPath(""), "/opt/TovaskDict");
  EXPECT_EQ(InitialInstallPath("/srv/Dict/"), "/srv/Dict/");
}

}  // namespace
}  // namespace install
