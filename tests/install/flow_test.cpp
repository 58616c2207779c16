/*
 * Runs setup and UnInstall from start to end against a temporary folder, a fake system, a
 * sandboxed registry and recorded message boxes. A run goes through InitInstance(), which checks
 * and asks, and then through idle calls that copy and finish; afterwards the tests read the disk,
 * the registry, the regsvr32 log and the boxes. Runs within one test share that state, so a second
 * setup or UnInstall meets what the first left. Two tables build on this: rules for folders,
 * medium and lock, and reinstalls that fail or are killed part-way.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <optional>

#include "install/install_layout.h"
#include "install/installer_lock.h"
#include "install/install_strings.h"
#include "install/paths.h"
#include "install/product_helpers.h"
#include "install/setup_app.h"
#include "install/setup_checks.h"
#include "install/start_menu.h"
#include "install/uninstall_app.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/named_lock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "search/product_registry.h"
#include "tests/install/install_fixture.h"

namespace install {
namespace {

using install_test::Bytes;
using install_test::FakeSystem;
using install_test::ReadFile;
using install_test::Sandbox;
using install_test::TempFolder;
using install_test::WriteFile;
namespace fs = std::filesystem;

// The windows, answered by the test: the dialogs accept with the given texts.
class ScriptedUi : public SetupUi {
 public:
  // The hook runs after the count and before the medium is read, so whatever it does to the
  // medium's folder happens ahead of ReadUserInfo(). False from here, by user_info_ok or because
  // ReadUserInfo() fails, ends InitInstance() with false.
  bool RunUserInfoDialog(CSetupApp* app) override {
    ++user_info_runs;
    if (while_user_info) while_user_info();
    if (!user_info_ok) return false;
    std::string logon, server;
    if (!ReadUserInfo(app->medium(), &logon, &server)) return false;
    // With logon_name empty the name from ReadUserInfo() goes on unchanged, as a user pressing OK
    // at once would leave it; the server comes from the medium in either case.
    app->SetUserInfo(logon_name.empty() ? logon : logon_name, server);
    return true;
  }
  // The path is handed over even when the answer is a refusal, and an accepted path still has to
  // pass CheckDiskSpace(), so path_ok alone does not promise success.
  bool RunInstallPathDialog(CSetupApp*, std::string* path) override {
    ++path_runs;
    *path = install_path;
    return path_ok && CheckDiskSpace(*path, kRequiredMegabytes);
  }
  bool CreateProgressWindow(CSetupApp*) override {
    window = true;
    return true;
  }
  void SetProgress(int position) override { positions.push_back(position); }
  void DestroyProgressWindow() override { window = false; }

  // Runs while the first dialog is on screen (somebody acting meanwhile).
  std::function<void()> while_user_info;
  // Set to false to stop setup at its first dialog: InitInstance() then returns false although the
  // checks before it passed, and user_info_runs tells whether the dialog was reached.
  bool user_info_ok = true;
  bool path_ok = true;
  std::string logon_name;
  std::string install_path;
  int user_info_runs = 0;
  int path_runs = 0;
  bool window = false;
  std::vector<int> positions;
};

class FlowTest : public ::testing::Test {
 protected:
  // The common Start menu is registered in the sandbox's registry and points into the temporary
  // folder, so setup's menu entries land there. The install path is given without a closing slash,
  // while RootPath is expected with one; its space makes the quoting of Exec lines matter.
  FlowTest() : sandbox_(tmp_.path(), &system_) {
    platform::RegKey menu;
    menu.Create("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    menu.SetString("Common Start Menu", StartMenu());
    ui_.install_path = tmp_.path() + "/My Dict";
    MakeMedium();
  }

  std::string Medium() const { return tmp_.path() + "/medium/"; }
  std::string Install() const { return tmp_.path() + "/My Dict/"; }
  std::string StartMenu() const { return tmp_.path() + "/menu"; }
  // The name setup gives the folder in English; the language test asks ProductMenuFolder() for the
  // others.
  std::string ProductFolder() const { return StartMenu() + "/E-version-of-Tovask-Dictionary/"; }
  std::string RegistrationLog() const { return tmp_.path() + "/regsvr32.log"; }

  // An install medium as shipped: the programs, the controls, regsvr32 (a recorder here), a
  // template folder, the list of installed files and the client settings with the server's
  // address. 1000 bytes in all.
  void MakeMedium() {
    // The recorder's text holds the log's path, so its size changes with the temporary folder's
    // name; the padding of filelist.txt below makes up for it.
    const std::string regsvr32 = install_test::RecordingRegsvr32(RegistrationLog());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"eTovask", Bytes(120, 2)},      {"UnInstall", Bytes(150, 3)},
        {"libVelDisp.so", Bytes(80, 4)}, {"libVelPlay.so", Bytes(80, 5)},
        {"libVelSearch.so", Bytes(80, 6)}, {"Template/result.xsl", Bytes(30, 7)},
        {"regsvr32", regsvr32}};
    // Entry 1 is the folder, ahead of the file inside it. The loop gives the seven files the
    // numbers 2 to 8 and filelist.txt takes 9, which is what FileNum counts; another file on the
    // medium means changing FileNum and the last number together.
    std::string ini = "[CLIENT]\nFileNum=9\nSourceFileName1=Template\nTargetFileName1=Template\n";
    int n = 2;
    size_t total = 0;
    for (const auto& [name, data] : files) {
      WriteFile(Medium() + name, data);
      total += data.size();
      ini += "SourceFileName" + std::to_string(n) + "=" + name + "\n";
      ini += "TargetFileName" + std::to_string(n) + "=" + name + "\n";
      ++n;
    }
    ::chmod((Medium() + "regsvr32").c_str(), 0755);
    // The list names ten entries where setup.ini names nine: userinfo.ini is written by setup
    // rather than copied, yet has to go at UnInstall. The file in Template stands before Template,
    // since a folder can be removed only once it is empty.
    const std::string list =
        "[Installed Files]\nFileNum=10\nFileName1=eTovask\nFileName2=UnInstall\n"
        "FileName3=libVelDisp.so\nFileName4=libVelPlay.so\nFileName5=libVelSearch.so\n"
        "FileName6=Template\\result.xsl\nFileName7=Template\nFileName8=regsvr32\n"
        "FileName9=userinfo.ini\nFileName10=filelist.txt\n";
    // Fills the medium up to 1000 bytes with one INI comment line. The other programs make 540
    // bytes and the list 256, so a regsvr32 of 100 bytes is followed by 103 semicolons and a line
    // end. The difference is unsigned: more than 203 bytes of regsvr32 would wrap it round to a
    // huge count, so whatever is added to the medium must leave room here.
    std::string padded = list + std::string(1000 - total - list.size() - 1, ';') + "\n";
    WriteFile(Medium() + "filelist.txt", padded);
    ini += "SourceFileName9=filelist.txt\nTargetFileName9=filelist.txt\nLANGUAGEPACK=0\n";
    WriteFile(Medium() + "setup.ini", ini);
    WriteFile(Medium() + "userinfo.ini", "[SERVERINFO]\nServerIP=192.0.2.7\n");
    // userinfo.ini and image.key are not in setup.ini: setup reads them and does not copy them.
    // The line end is no part of the key, as the registry value compared later shows.
    WriteFile(Medium() + "image.key", std::string(kImageKey) + "\n");
  }

  // Sixteen characters; the row with a key of fifteen is refused.
  static constexpr char kImageKey[] = "Key of the pages";

  // A complete install from the medium, its restart declined; the boxes are cleared after it
  // and returned.
  std::vector<std::string> InstallAll() {
    // On a machine that already has the product, the caller queues the Yes to the reinstall
    // question first. It is taken during InitInstance(), before the Cancel for the restart
    // question is queued below. When setup stops early the boxes are returned but not cleared.
    CSetupApp app(&ui_, Medium());
    if (!app.InitInstance()) {
      ADD_FAILURE() << "setup stopped early";
      return Texts();
    }
    boxes_.QueueAnswer(platform::IDCANCEL);
    RunCopy(&app);
    const std::vector<std::string> said = Texts();
    boxes_.Clear();
    return said;
  }

  // UnInstall answered Yes; the boxes it showed.
  std::vector<std::string> Uninstall() {
    boxes_.Clear();
    boxes_.QueueAnswer(platform::IDYES);
    CUninstallDlg().OnInitDialog();
    return Texts();
  }

  // Runs the idle handler until the program would end; the number of idle calls.
  int RunCopy(CSetupApp* app) {
    // Counts the calls made here, not those made before it, and passes the running number as
    // OnIdle()'s argument. The bound of 10000 ends the loop for a setup that never finishes.
    int calls = 0;
    while (!app->finished() && calls < 10000) app->OnIdle(calls++);
    return calls;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : boxes_.requests()) out.push_back(platform::Utf16ToUtf8(r.text));
    return out;
  }

  // Keeps three outcomes apart: no key, a key without the value, and a value that may be empty.
  // After UnInstall RootPath reads "" while ImageKey reads "<no value>". Both markers begin with
  // '<', and ClassesName() and Recorded() rely on that to tell a marker from a folder.
  std::string RegistryValue(const char* key, const char* name) {
    platform::RegKey k;
    std::string v;
    if (k.Open(key) != platform::RegStatus::kOk) return "<no key>";
    if (k.QueryString(name, &v) != platform::RegStatus::kOk) return "<no value>";
    return v;
  }

  // The order of these members counts: sandbox_ is built from the path of tmp_ and a pointer to
  // system_, so both must stand before it and live until after it.
  TempFolder tmp_;
  FakeSystem system_;
  Sandbox sandbox_;
  platform::RecordingMessageSink boxes_;
  ScriptedUi ui_;
};

TEST_F(FlowTest, InstallsFromTheMediumAndUninstallsAgain) {
  {
    // The inner block ends the app's life and so gives back the installer's lock, which UnInstall
    // has to take further down.
    CSetupApp app(&ui_, Medium());
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(ui_.window);
    boxes_.QueueAnswer(platform::IDCANCEL);  // no restart
    // 1000 bytes: the last file ends exactly with the 200th chunk, and that idle call finishes.
    EXPECT_EQ(RunCopy(&app), 200);
    EXPECT_FALSE(ui_.window);
    // 1000 bytes in 200 chunks make 5 bytes a call. Each of the first 199 calls moves the bar by
    // one; the 200th ends the copy and closes the window without a position of its own.
    ASSERT_EQ(ui_.positions.size(), 199u);
    EXPECT_EQ(ui_.positions.front(), 1);
    EXPECT_EQ(ui_.positions.back(), 199);
  }
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Restart your computer to finish the installation"}));
  EXPECT_FALSE(system_.Rebooted());
  // Setup ends with its working folder moved to /tmp; a process standing on the medium would keep
  // it from being unmounted.
  EXPECT_EQ(system_.changed_to, "/tmp");

  EXPECT_EQ(ReadFile(Install() + "eTovask"), Bytes(120, 2));
  EXPECT_EQ(ReadFile(Install() + "Template/result.xsl"), Bytes(30, 7));
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), Install());
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "Version"), "CLIENT");
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "ImageKey"), kImageKey);
  const std::string info = Install() + "userinfo.ini";
  EXPECT_EQ(platform::GetPrivateProfileString(u"USERINFO", u"LogonName", u"", 256, info), u"reading-room");
  EXPECT_EQ(platform::GetPrivateProfileString(u"SERVERINFO", u"ServerIP", u"", 256, info), u"192.0.2.7");
  // The installed regsvr32 registers the installed controls.
  EXPECT_EQ(ReadFile(RegistrationLog()),
            "[/s][" + Install() + "libVelDisp.so]\n[/s][" + Install() + "libVelPlay.so]\n[/s][" +
                Install() + "libVelSearch.so]\n");
  std::vector<std::string> links;
  for (const auto& e : fs::directory_iterator(ProductFolder())) links.push_back(e.path().filename());
  // Folder iteration has no defined order. Sorted, the uninstall entry comes first, since '-' is
  // below '.' in ASCII.
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"velnor-etovask-uninstall.desktop",
                                             "velnor-etovask.desktop"}));
  const std::string uninstall_link = ReadFile(ProductFolder() + "velnor-etovask-uninstall.desktop");
  EXPECT_NE(uninstall_link.find("\nName=Uninstall e-Tovask\n"), std::string::npos);
  // The path holds a space, so the Exec line needs its quotes, while Icon takes the bare path.
  // Searching with the line ends on both sides pins the whole line, not just its beginning.
  EXPECT_NE(uninstall_link.find("\nExec=\"" + Install() + "UnInstall\"\n"), std::string::npos);
  EXPECT_NE(uninstall_link.find("\nIcon=" + Install() + "eTovask.png\n"), std::string::npos);
  // Every user sees the entry; it tells who may use it and how.
  EXPECT_NE(uninstall_link.find("\nComment=For administrators: run  sudo \"" + Install() +
                                "UnInstall\"  in a terminal\n"),
            std::string::npos) << uninstall_link;

  // Removing it: refused while the main program runs, then done after Yes.
  boxes_.Clear();
  platform::RegKey run;
  run.Create(velsearch::kRunKey);
  run.SetString("reg services", "x");
  {
    // Held by a named variable to the end of the block: a temporary would let the lock go at once.
    // With it held, UnInstall refuses before its question, so no answer is queued.
    auto running = platform::NamedLock::Hold(kMainProgramLockName);
    EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kCancel);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"E-Tovask is running, please close it first"}));
    EXPECT_TRUE(fs::exists(Install() + "eTovask"));
  }
  boxes_.Clear();
  boxes_.QueueAnswer(platform::IDYES);
  EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kOk);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Do you really want to uninstall e-Tovask?", "OK!"}));
  EXPECT_EQ(boxes_.requests()[1].caption, u"E-version of Tovask Dictionary");
  EXPECT_FALSE(fs::exists(tmp_.path() + "/My Dict"));
  EXPECT_FALSE(fs::exists(ProductFolder()));
  // Three ways of leaving the key: RootPath is emptied but present, Version stays, ImageKey is
  // deleted. An emptied RootPath is what the next run takes for not installed.
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), "");
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "Version"), "CLIENT");
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "ImageKey"), "<no value>");
  EXPECT_EQ(RegistryValue(velsearch::kRunKey, "reg services"), "<no value>");
  const std::string log = ReadFile(RegistrationLog());
  // The controls leave in another order than they came: Play, Search, Disp. The log still holds
  // the three registrations, hence a search instead of a comparison.
  EXPECT_NE(log.find("[/u][/s][" + Install() + "libVelPlay.so]\n[/u][/s][" + Install() +
                     "libVelSearch.so]\n[/u][/s][" + Install() + "libVelDisp.so]\n"),
            std::string::npos);

  // A second run finds nothing registered.
  boxes_.Clear();
  // The question comes before the message about RootPath, so even this run needs a Yes queued.
  boxes_.QueueAnswer(platform::IDYES);
  CUninstallDlg().OnInitDialog();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Do you really want to uninstall e-Tovask?",
                                               "Can you assure that you have installed e-Tovask?"}));
}

TEST_F(FlowTest, OkToTheRestartQuestionRestarts) {
  CSetupApp app(&ui_, Medium());
  ASSERT_TRUE(app.InitInstance());
  boxes_.QueueAnswer(platform::IDOK);
  RunCopy(&app);
  EXPECT_TRUE(system_.Rebooted());
}

TEST_F(FlowTest, IdleCallsDuringTheRestartQuestionDoNotFinishTwice) {
  CSetupApp app(&ui_, Medium());
  ASSERT_TRUE(app.InitInstance());
  int boxes = 0;
  // A box's own message loop goes on calling the idle handler while the question is open.
  platform::MessageSink previous = platform::SetMessageSink([&](const platform::MessageRequest&) {
    ++boxes;
    // These calls come back into the app while its own finishing idle call waits for the box.
    // Without a guard each would start the finish again and open another box, which would end up
    // here once more.
    for (int i = 0; i < 5; ++i) app.OnIdle(1000 + i);
    return platform::IDCANCEL;
  });
  RunCopy(&app);
  // The sink refers to app and boxes on this stack frame, so it must be taken out before they go.
  platform::SetMessageSink(previous);
  EXPECT_EQ(boxes, 1);
  const std::string log = ReadFile(RegistrationLog());
  // One line for each of the three controls; a second finish would register them again and make
  // six.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(FlowTest, ASecondInstallerEndsWithoutABox) {
  std::unique_ptr<InstallerLock> first;
  std::string why;
  // The lock is taken by this same process, yet setup's own attempt fails: it belongs to the
  // object that took it, not to the process.
  ASSERT_EQ(InstallerLock::Acquire(kSetupProgram, &first, &why), InstallerLock::kHeld) << why;
  CSetupApp app(&ui_, Medium());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(boxes_.requests().empty());
  EXPECT_EQ(ui_.user_info_runs, 0);
}

TEST_F(FlowTest, TheInstallerHoldsItsLockWhileItRuns) {
  auto app = std::make_unique<CSetupApp>(&ui_, Medium());
  ASSERT_TRUE(app->InitInstance());
  std::unique_ptr<InstallerLock> other;
  std::string why;
  EXPECT_EQ(InstallerLock::Acquire(kSetupProgram, &other, &why), InstallerLock::kBusy);
  // Destroying the app is what frees the lock, not the end of the copy, which never ran here.
  app.reset();
  EXPECT_EQ(InstallerLock::Acquire(kSetupProgram, &other, &why), InstallerLock::kHeld) << why;
}

TEST_F(FlowTest, MachineChecksStopBeforeAnyDialog) {
  struct Case {
    uid_t uid;
    int depth, width, height;
    std::string message;  // "" when the checks pass
  };
  // Each row but the last breaks one condition: the uid, then the colour depth, then one pixel too
  // few in height and in width. The last sits at the accepted edge of 800 x 600 with 16 bits.
  const Case cases[] = {
      {1000, 24, 1024, 768, "You can't install this software without administrator privileges!"},
      {0, 8, 1024, 768, "Change the Color conversion of your display adapter to 15 bpp or above"},
      {0, 24, 1024, 599, "Please set the desktop area to 800 x 600 pixels"},
      {0, 24, 799, 600, "Please set the desktop area to 800 x 600 pixels"},
      {0, 16, 800, 600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    boxes_.Clear();
    ui_.user_info_runs = 0;
    // The last row passes the checks and InitInstance() still returns false, so the number of
    // dialog runs, 1 or 0, is what separates the rows.
    ui_.user_info_ok = false;  // stop at the first dialog
    system_.uid = c.uid;
    system_.depth = c.depth;
    system_.width = c.width;
    system_.height = c.height;
    CSetupApp app(&ui_, Medium());
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(ui_.user_info_runs, c.message.empty() ? 1 : 0);
    EXPECT_EQ(Texts(), c.message.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.message});
  }
  EXPECT_EQ(boxes_.requests().size(), 0u);
}

TEST_F(FlowTest, AReinstallIsAskedUntilAnsweredYes) {
  platform::RegKey key;
  key.Create(velsearch::kProductKey);
  // A RootPath with text in it is what makes this run a reinstall; nothing here creates the folder
  // it names.
  key.SetString("RootPath", "/srv/Old/");
  struct Case {
    std::vector<int> answers;
    std::vector<std::string> asked;
    bool dialog;
  };
  const std::string q3 = "You want to reinstall e-Tovask Dictionary?", q4 = "Exit?";
  // No to the first question leads to the second, and No to that leads back: No, No, Yes gives q3,
  // q4, q3 and goes on to the dialog, while No, Yes leaves through Exit.
  const Case cases[] = {
      {{platform::IDYES}, {q3}, true},
      {{platform::IDNO, platform::IDYES}, {q3, q4}, false},
      {{platform::IDNO, platform::IDNO, platform::IDYES}, {q3, q4, q3}, true},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    for (int a : c.answers) boxes_.QueueAnswer(a);
    ui_.user_info_runs = 0;
    ui_.user_info_ok = false;
    CSetupApp app(&ui_, Medium());
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.root_path(), "/srv/Old/");
    EXPECT_EQ(Texts(), c.asked);
    EXPECT_EQ(ui_.user_info_runs, c.dialog ? 1 : 0);
  }
}

TEST_F(FlowTest, ABrokenMediumStopsNamingTheFileAndWhy) {
  fs::remove(Medium() + "libVelPlay.so");
  CSetupApp app(&ui_, Medium());
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(Texts().size(), 1u);
  // rfind() with position 0 finds a match only at the very start, so this tests the beginning of
  // the text and leaves the rest of the box open.
  EXPECT_EQ(Texts().front().rfind("A file on the install medium is refused: " + Medium() +
                                      "libVelPlay.so: is missing from the medium\n\nSetup has "
                                      "changed nothing.",
                                  0),
            0u)
      << Texts().front();
  EXPECT_EQ(boxes_.requests().front().caption, u"E-version of Tovask Dictionary");
  EXPECT_FALSE(ui_.window);
}

TEST_F(FlowTest, AMediumWithoutServerAddressEndsAtTheFirstDialog) {
  WriteFile(Medium() + "userinfo.ini", "[SERVERINFO]\nServerIP=\n");
  CSetupApp app(&ui_, Medium());
  EXPECT_FALSE(app.InitInstance());
  // The run ends no later than the first dialog, whose ReadUserInfo() finds an empty address; a
  // path is never asked for.
  EXPECT_EQ(ui_.path_runs, 0);
}

TEST_F(FlowTest, AFailedCopyStepEndsWithoutSettings) {
  CSetupApp app(&ui_, Medium());
  ASSERT_TRUE(app.InitInstance());
  // Fifty calls copy 250 bytes: eTovask's 120 and most of UnInstall. libVelSearch.so starts only
  // after the first 430, so it is gone before the copy reaches it.
  for (int i = 0; i < 50; ++i) app.OnIdle(i);
  fs::remove(Medium() + "libVelSearch.so");
  RunCopy(&app);
  EXPECT_TRUE(app.finished());
  EXPECT_FALSE(ui_.window);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Duplicating the file failed"}));
  EXPECT_TRUE(fs::exists(Install() + "eTovask"));  // what was copied stays
  // The product key was made before the copy, hence no value rather than no key. RootPath comes
  // after the whole copy, so a failed first install is not registered.
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), "<no value>");
  EXPECT_FALSE(fs::exists(Install() + "userinfo.ini"));
  EXPECT_FALSE(fs::exists(RegistrationLog()));
}

TEST_F(FlowTest, NoStartMenuEndsAfterRegisteringBeforeTheSettings) {
  platform::RegKey machine, user;
  machine.Create("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  // Both places are emptied, the machine's and the user's, so that neither can supply a menu.
  machine.SetString("Common Start Menu", "");
  user.Create("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  user.SetString("Start Menu", "");
  CSetupApp app(&ui_, Medium());
  ASSERT_TRUE(app.InitInstance());
  RunCopy(&app);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Can not find the Startup Menu"}));
  // The regsvr32 log exists and the settings do not, which fixes the order: controls, then menu,
  // then userinfo.ini and RootPath.
  EXPECT_TRUE(fs::exists(RegistrationLog()));
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), "<no value>");
  EXPECT_FALSE(fs::exists(Install() + "userinfo.ini"));
  EXPECT_FALSE(system_.Rebooted());
}

TEST_F(FlowTest, UninstallDeclinedOrWhileTheServerRunsChangesNothing) {
  platform::RegKey key;
  key.Create(velsearch::kProductKey);
  key.SetString("RootPath", Install());
  WriteFile(Install() + "filelist.txt", "[Installed Files]\nFileNum=1\nFileName1=filelist.txt\n");
  boxes_.QueueAnswer(platform::IDNO);
  EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kCancel);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Do you really want to uninstall e-Tovask?"}));
  boxes_.Clear();
  // The server's lock stands in the way just as the main program's does. It is looked at before
  // the question, so only the refusal appears and no answer is queued.
  auto server = platform::NamedLock::Hold(kServerEventName);
  EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kCancel);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"E-Tovask is running, please close it first"}));
  EXPECT_TRUE(fs::exists(Install() + "filelist.txt"));
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), Install());
}

TEST_F(FlowTest, UninstallAddsTheMissingSlashToTheRegisteredFolder) {
  platform::RegKey key;
  key.Create(velsearch::kProductKey);
  // Without the slash the names would be glued to the folder, as in My Dictfilelist.txt. regsvr32
  // is in the list so that the recorder placed here is removed too and the folder can go.
  key.SetString("RootPath", tmp_.path() + "/My Dict");
  WriteFile(Install() + "filelist.txt",
            "[Installed Files]\nFileNum=2\nFileName1=regsvr32\nFileName2=filelist.txt\n");
  install_test::InstallRecordingRegsvr32(Install(), RegistrationLog());
  boxes_.QueueAnswer(platform::IDYES);
  EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kOk);
  EXPECT_FALSE(fs::exists(tmp_.path() + "/My Dict"));
  EXPECT_EQ(Texts().back(), "OK!");
}

TEST_F(FlowTest, AReinstallReplacesTheImageKey) {
  InstallAll();
  WriteFile(Medium() + "image.key", "The newer key!!!\r\n");
  // Only this second run is a reinstall and needs an answer. The new key also ends in a carriage
  // return and a line feed, both of which must be cut off.
  boxes_.QueueAnswer(platform::IDYES);  // reinstall
  InstallAll();
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "ImageKey"), "The newer key!!!");
}

// Setup in one language, then setup or UnInstall in another: the menu never holds a second
// product folder, and UnInstall finds the entries whatever language it runs in.
TEST_F(FlowTest, MenuEntriesAreFoundWhateverTheLanguage) {
  const platform::LangId zh_tw = platform::kLangZhTw, en = platform::kLangEnUs,
                         zh_cn = platform::kLangZhCn;
  struct Case {
    platform::LangId setup, reinstall, uninstall;
  };
  // The first two rows change the language at each run; the last two keep it for the reinstall and
  // change it only for UnInstall, so the entries found there were rewritten in place.
  const Case cases[] = {{zh_tw, en, zh_cn}, {en, zh_cn, zh_tw}, {zh_cn, zh_cn, en}, {zh_tw, zh_tw, en}};
  auto menu_folders = [&] {
    std::vector<std::string> names;
    // UnInstall may have taken the menu folder itself away; that counts as empty, since iterating
    // a folder that does not exist throws.
    if (fs::exists(StartMenu())) {
      for (const auto& e : fs::directory_iterator(StartMenu())) names.push_back(e.path().filename());
    }
    return names;
  };
  auto folder_name = [&](platform::LangId lang) {
    // The path ends in a slash, so parent_path() only drops that slash and filename() then gives
    // the folder's own name: from menu/Name/ comes Name.
    return fs::path(ProductMenuFolder(StartMenu(), lang)).parent_path().filename().string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setup) + " " + std::to_string(c.reinstall) + " " +
                 std::to_string(c.uninstall));
    platform::SetUiLanguage(c.setup);
    // No Yes is queued here although the loop has installed before: the UnInstall that closes each
    // round emptied RootPath, so this is a first install again.
    InstallAll();
    EXPECT_EQ(menu_folders(), std::vector<std::string>{folder_name(c.setup)});
    platform::SetUiLanguage(c.reinstall);
    boxes_.QueueAnswer(platform::IDYES);  // reinstall
    InstallAll();
    EXPECT_EQ(menu_folders(), std::vector<std::string>{folder_name(c.reinstall)});
    EXPECT_TRUE(fs::exists(ProductMenuFolder(StartMenu(), c.reinstall) + "velnor-etovask.desktop"));
    platform::SetUiLanguage(c.uninstall);
    Uninstall();
    EXPECT_EQ(menu_folders(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Install()));
  }
}

// The rules an install folder, the menu folder, the medium and the installer's lock are held to
// on a machine other users share; a reinstall into another folder; and the finishing steps that
// must not end in "OK!" (or the restart question) when they did not all succeed. Each row checks
// what is on disk and in the registry afterwards. Rows marked as needing root hand files to
// another user (uid 12345) and are skipped for an ordinary user.
class FolderRulesTest;
// One row of the table: the name also becomes the test's name, and check gets the fixture of that
// run, so the row itself holds no state.
struct Rule {
  const char* name;
  bool needs_root;
  std::function<void(FolderRulesTest*)> check;
};

// Adds to FlowTest what the rows need: folders with chosen owners and modes, planted programs,
// registered classes, read-only folders and volumes in a child process. Each row runs with a
// fixture of its own, so rows do not see each other's changes.
class FolderRulesTest : public FlowTest, public ::testing::WithParamInterface<Rule> {
 public:
  // A static member, so that the lambdas written inside it may use the protected members of the
  // fixture they are given.
  static std::vector<Rule> Rules();

 protected:
  // No account needs to exist for this number; chown() and setuid() take bare ids.
  static constexpr uid_t kOtherUser = 12345;

  std::string Parent() const { return tmp_.path() + "/parent"; }
  std::string Marker() const { return tmp_.path() + "/planted-ran"; }
  // The install folder inside Parent(), made with `mode` (and handed to another user).
  void MakeParent(mode_t mode, bool other_owner = false) {
    fs::create_directories(Parent());
    // Set by chmod() because the mode a folder is created with is cut down by the umask.
    ASSERT_EQ(::chmod(Parent().c_str(), mode), 0);
    if (other_owner) {
      ASSERT_EQ(::chown(Parent().c_str(), kOtherUser, kOtherUser), 0);
    }
    ui_.install_path = Parent() + "/Dict";
  }
  std::string InParent() const { return Parent() + "/Dict/"; }
  // A regsvr32 of somebody else's that leaves a mark when it runs.
  void Plant(const std::string& folder, uid_t owner) {
    WriteFile(folder + "regsvr32", "#!/bin/sh\ntouch '" + Marker() + "'\n");
    ::chmod((folder + "regsvr32").c_str(), 0755);
    ASSERT_EQ(::chown((folder + "regsvr32").c_str(), owner, owner), 0);
  }
  // setup is refused with one box: for a file on the medium, the box naming it and why; else
  // message 5. The reason, naming `path`, is on the terminal.
  void ExpectRefusedSetup(const std::string& path, const std::string& reason) {
    ::testing::internal::CaptureStderr();
    // The caller must start with no boxes, since exactly one is expected. The reason is compared
    // as a beginning, so a row may give only its first words; the terminal line has to carry path
    // and reason for both kinds of refusal.
    CSetupApp app(&ui_, Medium());
    EXPECT_FALSE(app.InitInstance());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A path below the medium gets the box that names it; all others, such as a parent of the
    // install folder, get the general one.
    if (path.rfind(Medium(), 0) == 0) {
      ASSERT_EQ(Texts().size(), 1u);
      EXPECT_EQ(Texts().front().rfind("A file on the install medium is refused: " + path + ": " +
                                          reason, 0),
                0u) << Texts().front();
    } else {
      EXPECT_EQ(Texts(), std::vector<std::string>{"Failed to initialize"});
    }
    EXPECT_NE(err.find(path + ": " + reason), std::string::npos) << err;
    EXPECT_FALSE(ui_.window);
  }
  // Starts setup from the medium and runs `act` while its first dialog shows, or half-way
  // through the copy; the copy is left to finish. nullptr when setup stopped early.
  std::unique_ptr<CSetupApp> StartSetupWhile(bool during_copy, const std::function<void()>& act) {
    if (!during_copy) ui_.while_user_info = act;
    auto app = std::make_unique<CSetupApp>(&ui_, Medium());
    const bool started = app->InitInstance();
    // The hook refers to the caller's variables and would run again at the next setup's dialog, so
    // it is taken out at once.
    ui_.while_user_info = nullptr;
    if (!started) return nullptr;
    if (during_copy) {
      // 250 of 1000 bytes, with eTovask finished, UnInstall under way and regsvr32 not begun: a
      // change made now still meets files to come.
      for (int i = 0; i < 50; ++i) app->OnIdle(i);
      act();
    }
    // The app comes back unfinished and still holds the lock. The caller queues the answer to the
    // restart question and calls RunCopy().
    return app;
  }
  std::string Said(uint32_t id) const {
    // Loaded by id in the language now set, so the checks do not repeat the texts.
    return platform::Utf16ToUtf8(LoadToolString(StringTable::kUninstall, id));
  }
  std::string SetupSaid(uint32_t id) const {
    return platform::Utf16ToUtf8(LoadToolString(StringTable::kSetup, id));
  }
  std::string Second() const { return tmp_.path() + "/Second/"; }
  // The files and folders below `folder`, relative, sorted.
  static std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    // A folder that does not exist gives the same empty list as an empty one; where the difference
    // matters, the rows ask fs::exists() as well.
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      out.push_back(fs::relative(e.path(), folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The Exec line of the menu entry that starts the program.
  std::string ProgramEntryExec() const {
    const std::string entry = ReadFile(ProductFolder() + "velnor-etovask.desktop");
    const size_t at = entry.find("\nExec=");
    // The six characters of the search text are skipped and the line is cut before its end. With
    // the match at 10 the value starts at 16; a line end at 26 gives 26 - 10 - 6, ten characters,
    // as for /a/eTovask. Quotes stay in the result, so rows see whether the path was quoted.
    return at == std::string::npos ? std::string() : entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  }
  // Runs `act` while `folder` (and every folder in it) cannot be written: as root through a
  // read-only bind mount in a mount namespace of a child process (its boxes come back through a
  // file), as an ordinary user by taking the write bits away. nullopt when no namespace can be
  // made.
  std::optional<std::vector<std::string>> WhileReadOnly(
      const std::string& folder, const std::function<std::vector<std::string>()>& act) {
    // Root is not held by permission bits, so taking write bits away works for an ordinary user
    // only; root needs a file system that is read-only.
    if (::geteuid() != 0) {
      // All folders are collected before any loses its write bit. Afterwards each gets 0755, not
      // the mode it had, and one that act() removed is passed over.
      std::vector<std::string> folders = {folder};
      for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_directory()) folders.push_back(e.path());
      }
      for (const auto& f : folders) ::chmod(f.c_str(), 0555);
      std::vector<std::string> said = act();
      for (const auto& f : folders) ::chmod(f.c_str(), 0755);
      return said;
    }
    return InChildNamespace(
        [&] {
          // Two calls, because Linux ignores the read-only flag when a bind mount is first made:
          // the folder is bound onto itself, then that mount alone is remounted read-only. The
          // rest of the file system stays writable, including the file that brings the boxes back.
          return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
                 ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                         nullptr) == 0;
        },
        act);
  }
  // Runs `act` (as root) with `folder` the root of a file system of its own: a tmpfs mounted on it
  // in a child's mount namespace.
  std::optional<std::vector<std::string>> OnAVolumeOfItsOwn(
      const std::string& folder, const std::function<std::vector<std::string>()>& act) {
    return InChildNamespace(
        [&] {
          // mode=0755 because the root of a tmpfs otherwise gets 1777, a folder every user may
          // write. What is installed there goes with the namespace, so act() has to look at it
          // itself and return what it saw.
          return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") == 0;
        },
        act);
  }
  // Runs `act` in a child process with a mount namespace of its own, after `prepare` changed its
  // mounts; its boxes come back through a file. nullopt when no namespace can be made.
  std::optional<std::vector<std::string>> InChildNamespace(
      const std::function<bool()>& prepare, const std::function<std::vector<std::string>()>& act) {
    // Must lie outside the folder that prepare() covers or makes read-only, or the child could not
    // write it or the parent could not read it.
    const std::string said = tmp_.path() + "/child-boxes";
    // fork() copies unwritten buffers, and both processes would print them.
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Mounts are made private before prepare() runs, as on many systems they are shared and the
      // child's would spread to the parent. Status 77, like any status but 0 and like a death by
      // signal, becomes nullopt.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !prepare()) {
        ::_exit(77);
      }
      // The child works on a copy of the fixture, so neither its boxes nor its changes to system_
      // reach the parent; what it writes to disk and registry does. One line is written for each
      // box, so a box that ends in CR LF comes back as two lines, the first with a CR at its end
      // and the second empty.
      std::string text;
      for (const std::string& t : act()) text += t + "\n";
      WriteFile(said, text);
      // _exit() runs no destructors and writes out no buffers. The first is wanted, since the
      // clean-up of the fixture belongs to the parent alone; because of the second, stderr has to
      // be flushed by hand.
      std::fflush(stderr);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<std::string> out;
    std::stringstream in(ReadFile(said));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void Register(const std::string& progid, const std::string& clsid, const std::string& library) {
    // Three entries tie a control together: ProgID to class id, class id to library, and class id
    // back to ProgID. SetString() with an empty name sets a key's default value.
    platform::RegKey k;
    ASSERT_EQ(k.Create("HKCR\\" + progid + "\\CLSID"), platform::RegStatus::kOk);
    k.SetString("", clsid);
    ASSERT_EQ(k.Create("HKCR\\CLSID\\" + clsid + "\\InprocServer32"), platform::RegStatus::kOk);
    k.SetString("", library);
    ASSERT_EQ(k.Create("HKCR\\CLSID\\" + clsid + "\\ProgID"), platform::RegStatus::kOk);
    k.SetString("", progid);
  }
  bool Registered(const std::string& progid, const std::string& clsid) {
    platform::RegKey k;
    // True while either key is left, so a false answer means that both are gone.
    return k.Open("HKCR\\" + progid) == platform::RegStatus::kOk ||
           k.Open("HKCR\\CLSID\\" + clsid) == platform::RegStatus::kOk;
  }
};

std::vector<Rule> FolderRulesTest::Rules() {
  return {
      {"ParentOwnedByAnotherUser", true,
       [](FolderRulesTest* t) {
         // The mode alone would pass. The owner of a folder can rename or replace whatever is in
         // it, so an install folder below would be at that user's mercy.
         t->MakeParent(0755, true);
         t->ExpectRefusedSetup(t->Parent(), "belongs to another user");
         EXPECT_FALSE(fs::exists(t->InParent()));
       }},
      {"ParentGroupWritable", false,
       [](FolderRulesTest* t) {
         // Group write is enough to be refused; the write bit for all others is not set here.
         t->MakeParent(0775);
         t->ExpectRefusedSetup(t->Parent(), "can be written by other users");
         EXPECT_FALSE(fs::exists(t->InParent()));
       }},
      {"ParentWritableByAllWithoutStickyBit", false,
       [](FolderRulesTest* t) {
         t->MakeParent(0777);
         t->ExpectRefusedSetup(t->Parent(), "can be written by other users");
       }},
      {"StickyParentIsAccepted", false,
       [](FolderRulesTest* t) {
         // With the sticky bit only an entry's owner, the folder's owner or root can rename or
         // delete it, so root's install folder cannot be swapped although everybody can write
         // here, as in /tmp.
         t->MakeParent(01777);
         t->InstallAll();
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->InParent());
         EXPECT_TRUE(fs::exists(t->InParent() + "eTovask"));
       }},
      {"ALinkOnTheWay", false,
       [](FolderRulesTest* t) {
         t->MakeParent(0755);
         // The link stands in the middle of the path and not at its end; the reason names the link
         // and not the folder it leads to.
         fs::create_directory_symlink(t->Parent(), t->tmp_.path() + "/via");
         t->ui_.install_path = t->tmp_.path() + "/via/Dict";
         t->ExpectRefusedSetup(t->tmp_.path() + "/via", "is a symbolic link");
       }},
      {"MediumWithoutImageKey", false,
       [](FolderRulesTest* t) {
         fs::remove(t->Medium() + "image.key");
         t->ExpectRefusedSetup(t->Medium() + "image.key", "is missing");
         EXPECT_FALSE(fs::exists(t->Install()));
       }},
      {"MediumWithAMalformedImageKey", false,
       [](FolderRulesTest* t) {
         // Fifteen characters and a line end, one short of the sixteen of kImageKey.
         WriteFile(t->Medium() + "image.key", "fifteen chars!!\n");
         t->ExpectRefusedSetup(t->Medium() + "image.key", "does not hold an image key");
       }},
      {"MediumMissingAListedFile", false,
       [](FolderRulesTest* t) {
         fs::remove(t->Medium() + "libVelPlay.so");
         t->ExpectRefusedSetup(t->Medium() + "libVelPlay.so", "is missing from the medium");
       }},
      {"FolderSwappedAfterInstallWithAPlantedRegsvr32", true,
       [](FolderRulesTest* t) {
         t->MakeParent(0755);
         t->InstallAll();
         // The parent passes to another user, who swaps the install folder for one of theirs.
         ASSERT_EQ(::chown(t->Parent().c_str(), kOtherUser, kOtherUser), 0);
         fs::rename(t->InParent(), t->Parent() + "/Old");
         fs::create_directory(t->InParent());
         // A list that would pass, so that the refusal can come only from who owns the parent and
         // the folder.
         WriteFile(t->InParent() + "filelist.txt",
                   "[Installed Files]\nFileNum=1\nFileName1=filelist.txt\n");
         t->Plant(t->InParent(), kOtherUser);
         ASSERT_EQ(::chown(t->InParent().c_str(), kOtherUser, kOtherUser), 0);
         ::testing::internal::CaptureStderr();
         const std::vector<std::string> said = t->Uninstall();
         const std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_EQ(said.back(), t->Said(uninstall_ids::kUnsafeFolder));
         EXPECT_NE(err.find(t->Parent() + ": belongs to another user"), std::string::npos) << err;
         EXPECT_FALSE(fs::exists(t->Marker()));
         // RootPath, the moved files and the menu entry are all still there: the refusal comes
         // before the first change.
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->InParent());
         EXPECT_TRUE(fs::exists(t->Parent() + "/Old/eTovask"));
         EXPECT_TRUE(fs::exists(t->ProductFolder() + "velnor-etovask.desktop"));
       }},
      {"APlantedRegsvr32InTheInstallFolderNeverRuns", true,
       [](FolderRulesTest* t) {
         t->InstallAll();
         // The folder stays root's; only the program in it changes hands. UnInstall looks at
         // regsvr32 itself before running it, leaves that step out and carries on, hence a message
         // of failures and yet no folder.
         fs::remove(t->Install() + "regsvr32");
         t->Plant(t->Install(), kOtherUser);
         ::testing::internal::CaptureStderr();
         const std::vector<std::string> said = t->Uninstall();
         const std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_FALSE(fs::exists(t->Marker()));
         EXPECT_NE(err.find("not run: regsvr32: belongs to another user"), std::string::npos) << err;
         EXPECT_EQ(said.back(), t->Said(uninstall_ids::kDoneWithFailures));
         EXPECT_FALSE(fs::exists(t->Install()));
       }},
      {"FileListMissing", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         fs::remove(t->Install() + "filelist.txt");
         // Taken before the run: an equal log afterwards shows that the list is looked for before
         // any control is unregistered.
         const std::string log = ReadFile(t->RegistrationLog());
         ::testing::internal::CaptureStderr();
         const std::vector<std::string> said = t->Uninstall();
         const std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_EQ(said.back(), t->Said(uninstall_ids::kNoFileList));
         EXPECT_NE(err.find(t->Install() + "filelist.txt: is missing"), std::string::npos) << err;
         EXPECT_EQ(ReadFile(t->RegistrationLog()), log);  // nothing unregistered
         EXPECT_TRUE(fs::exists(t->Install() + "eTovask"));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), kImageKey);
         EXPECT_TRUE(fs::exists(t->ProductFolder() + "velnor-etovask.desktop"));
       }},
      {"FileListWithoutFileNum", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         // A name without a count is no usable list. Were it taken for one of zero entries, the
         // run could clear RootPath with the files still there.
         WriteFile(t->Install() + "filelist.txt", "[Installed Files]\nFileName1=eTovask\n");
         EXPECT_EQ(t->Uninstall().back(), t->Said(uninstall_ids::kNoFileList));
         EXPECT_TRUE(fs::exists(t->Install() + "eTovask"));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
       }},
      {"Regsvr32Failing", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         const char* const ids[][2] = {{"VELDISP.VelDispCtrl.1", "{D1}"},
                                       {"VELPLAY.VelPlayCtrl.1", "{P1}"},
                                       {"VELSEARCH.VelSearchCtrl.1", "{S1}"}};
         const char* const libraries[] = {"libVelDisp.so", "libVelPlay.so", "libVelSearch.so"};
         // The classes are made by hand for UnInstall to find. Each library lies in the install
         // folder, which is how they are known for the product's own.
         for (int i = 0; i < 3; ++i) t->Register(ids[i][0], ids[i][1], t->Install() + libraries[i]);
         // Another installation's control is not this uninstaller's to remove.
         t->Register("OTHER.Ctrl.1", "{O1}", "/srv/other/libVelDisp.so");
         // Every unregistration now fails, so the classes can only go because UnInstall removes
         // the entries that name its folder itself. The other control has the same file name in
         // another folder and must stay.
         WriteFile(t->Install() + "regsvr32", "#!/bin/sh\nexit 3\n");
         ::testing::internal::CaptureStderr();
         const std::vector<std::string> said = t->Uninstall();
         const std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_EQ(said.back(), t->Said(uninstall_ids::kDoneWithFailures));
         EXPECT_NE(err.find("failed with status 3"), std::string::npos) << err;
         for (const auto& id : ids) EXPECT_FALSE(t->Registered(id[0], id[1])) << id[0];
         EXPECT_TRUE(t->Registered("OTHER.Ctrl.1", "{O1}"));
         EXPECT_FALSE(fs::exists(t->Install()));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), "<no value>");
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "Version"), "CLIENT");
       }},
      {"FilesNotOursStayAndAnUnfinishedRemovalCanBeRepeated", false,
       [](FolderRulesTest* t) {
         // What stands in the install folder at UnInstall, what of it the first run leaves, and
         // what it says on the terminal (after the folder's path). A run that cannot delete a
         // listed file keeps the list and RootPath, and a second one finishes once the obstacle
         // is gone; files the list does not name are not ours, and the run is complete without
         // them.
         struct Case {
           const char* name;
           std::vector<std::string> users_files;
           bool template_read_only;  // a listed folder nothing can be deleted from
           // Tree() of the install folder after the first run, so in sorted order; a folder that
           // is left counts as an entry.
           std::vector<std::string> left;
           // Whether that run counts as finished: "OK!" and RootPath emptied, or the message of
           // failures and RootPath kept.
           bool complete;
           std::string told;
         };
         // Notes beside the product's files only keep the install folder itself, which the list
         // does not name, so the run is complete. A file inside Template keeps a folder the list
         // does name; that entry fails, and filelist.txt stays for the second run.
         const Case cases[] = {
             {"a user's files beside ours", {"notes.txt", "my words/list.txt"}, false,
              {"my words", "my words/list.txt", "notes.txt"}, true,
              ": kept: it holds files that filelist.txt does not list (my words, notes.txt), "
              "which are not the product's; move away what is still wanted"},
             {"a user's file in a listed folder", {"Template/mine.xsl"}, false,
              {"Template", "Template/mine.xsl", "filelist.txt"}, false,
              "/filelist.txt: kept, so that the removal can be run again"},
             {"a listed file that cannot be deleted", {}, true,
              {"Template", "Template/result.xsl", "filelist.txt"}, false,
              "/filelist.txt: kept, so that the removal can be run again"},
         };
         const std::string folder = t->tmp_.path() + "/My Dict";
         for (const Case& c : cases) {
           SCOPED_TRACE(c.name);
           t->InstallAll();
           platform::RegKey run;
           ASSERT_EQ(run.Create(velsearch::kRunKey), platform::RegStatus::kOk);
           run.SetString("reg services", "x");
           for (const std::string& f : c.users_files) WriteFile(t->Install() + f, "mine: " + f);
           ::testing::internal::CaptureStderr();
           const std::optional<std::vector<std::string>> said =
               c.template_read_only
                   ? t->WhileReadOnly(t->Install() + "Template", [t] { return t->Uninstall(); })
                   : std::optional<std::vector<std::string>>(t->Uninstall());
           const std::string err = ::testing::internal::GetCapturedStderr();
           // Nothing was removed, so a plain UnInstall clears the ground for the next row.
           if (!said) {  // no mount namespace for a read-only folder: nothing ran
             t->Uninstall();
             continue;
           }
           EXPECT_NE(err.find(folder + c.told), std::string::npos) << err;
           EXPECT_EQ(Tree(t->Install()), c.left);
           for (const std::string& f : c.users_files) {
             EXPECT_EQ(ReadFile(t->Install() + f), "mine: " + f);
           }
           if (c.complete) {
             EXPECT_EQ(*said, (std::vector<std::string>{
                                  "Do you really want to uninstall e-Tovask?",
                                  "Failed to delete directory  \"" + folder + "\"\r\n", "OK!"}));
           } else {
             EXPECT_EQ(said->back(), t->Said(uninstall_ids::kDoneWithFailures));
             EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
             for (const std::string& f : c.users_files) fs::remove(t->Install() + f);
             EXPECT_EQ(t->Uninstall().back(), "OK!");
             EXPECT_FALSE(fs::exists(folder));
           }
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), "<no value>");
           EXPECT_EQ(t->RegistryValue(velsearch::kRunKey, "reg services"), "<no value>");
           EXPECT_EQ(Tree(t->ProductFolder()), std::vector<std::string>{});
           // RootPath is empty by now in both kinds of row, so one more run finds no product, even
           // where the user's files still hold the folder.
           EXPECT_EQ(t->Uninstall().back(), t->Said(uninstall_ids::kNotInstalled));
           fs::remove_all(folder);
         }
       }},
      {"CancelledCopy", false,
       [](FolderRulesTest* t) {
         CSetupApp app(&t->ui_, t->Medium());
         ASSERT_TRUE(app.InitInstance());
         for (int i = 0; i < 3; ++i) app.OnIdle(i);  // 15 of eTovask's 120 bytes
         // While it is being copied a file bears a hidden name ending in .part; closing the window
         // has to remove it, which the loop checks by looking for a leading dot.
         ASSERT_TRUE(fs::exists(t->Install() + ".eTovask.part"));
         app.OnProgressWindowClosed();
         EXPECT_TRUE(app.finished());
         for (const auto& e : fs::directory_iterator(t->Install())) {
           EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
         }
       }},
      {"ReinstallIntoAnotherFolderRemovesTheFirst", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
         t->ui_.install_path = t->Second();
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(t->InstallAll(),
                   (std::vector<std::string>{"You want to reinstall e-Tovask Dictionary?",
                                             "Restart your computer to finish the installation"}));
         const std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_EQ(err, "");
         EXPECT_FALSE(fs::exists(t->tmp_.path() + "/My Dict"));
         EXPECT_TRUE(fs::exists(t->Second() + "eTovask"));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Second());
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), kImageKey);
         // No quotes this time: this path has no space.
         EXPECT_EQ(t->ProgramEntryExec(), t->Second() + "eTovask");
         // The first install's controls were registered anew from the second, never unregistered
         // (that would remove the classes the second just registered).
         EXPECT_EQ(ReadFile(t->RegistrationLog()).find("[/u]"), std::string::npos);
         // Its UnInstall then leaves nothing anywhere.
         EXPECT_EQ(t->Uninstall().back(), "OK!");
         EXPECT_FALSE(fs::exists(t->Second()));
         EXPECT_FALSE(fs::exists(t->tmp_.path() + "/My Dict"));
         EXPECT_EQ(Tree(t->StartMenu()), std::vector<std::string>{});
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), "<no value>");
       }},
      {"AFailedOrCancelledReinstallElsewhereKeepsTheFirst", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         // Compared with the tree after each broken run: the earlier install may neither lose nor
         // gain a file.
         const std::vector<std::string> first = Tree(t->Install());
         for (const bool cancel : {false, true}) {
           SCOPED_TRACE(cancel ? "cancelled" : "failed");
           // The failing round deletes this file from the medium; the next one needs it back for
           // InitInstance() to accept the medium.
           WriteFile(t->Medium() + "libVelSearch.so", Bytes(80, 6));
           t->boxes_.Clear();
           t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
           t->ui_.install_path = t->Second();
           CSetupApp app(&t->ui_, t->Medium());
           ASSERT_TRUE(app.InitInstance());
           for (int i = 0; i < 50; ++i) app.OnIdle(i);
           ::testing::internal::CaptureStderr();
           // Both ways out lie in the copy, before the finishing steps, so controls, menu and
           // RootPath have not been touched yet.
           if (cancel) {
             app.OnProgressWindowClosed();
           } else {
             fs::remove(t->Medium() + "libVelSearch.so");
             t->RunCopy(&app);
           }
           const std::string err = ::testing::internal::GetCapturedStderr();
           EXPECT_TRUE(app.finished());
           if (!cancel) {
             EXPECT_EQ(t->Texts().back(), "Duplicating the file failed");
             EXPECT_NE(err.find("setup: " + t->Medium() + "libVelSearch.so: is missing from the medium"),
                       std::string::npos) << err;
           }
           EXPECT_EQ(Tree(t->Install()), first);
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
           EXPECT_EQ(t->ProgramEntryExec(), "\"" + t->Install() + "eTovask\"");
         }
       }},
      {"FolderSpeltWithDotsAndDoubleSlashes", false,
       [](FolderRulesTest* t) {
         const std::string tmp = t->tmp_.path();
         // Typed in the dialog: setup uses and stores the folder plainly.
         for (const std::string& typed :
              {tmp + "/My Dict/.", tmp + "//My Dict", tmp + "/./My Dict/", tmp + "/My Dict//./"}) {
           SCOPED_TRACE(typed);
           t->boxes_.Clear();
           t->ui_.install_path = typed;
           t->InstallAll();
           // All four spellings have to end as one RootPath: My Dict//./ loses its empty and dot
           // parts and becomes My Dict/.
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
           EXPECT_EQ(t->ProgramEntryExec(), "\"" + t->Install() + "eTovask\"");
           EXPECT_NE(ReadFile(t->RegistrationLog()).find("[/s][" + t->Install() + "libVelDisp.so]"),
                     std::string::npos);
           EXPECT_EQ(t->Uninstall().back(), "OK!");
           EXPECT_FALSE(fs::exists(t->Install()));
           // The log only grows, so without this the search above would be answered by the first
           // round's lines.
           fs::remove(t->RegistrationLog());
         }
         // A RootPath stored by an earlier setup with such parts, and its controls registered
         // under that spelling: UnInstall removes it all the same, at the first run.
         for (const std::string& stored : {tmp + "/My Dict/./", tmp + "//My Dict/.", tmp + "/./My Dict"}) {
           SCOPED_TRACE(stored);
           t->ui_.install_path = t->Install();
           t->InstallAll();
           // The control is registered under the odd spelling, which differs from Install() as
           // text. It counts as the product's only if both are brought to one form before they are
           // compared.
           t->Register("VELDISP.VelDispCtrl.1", "{D1}", stored + "/libVelDisp.so");
           // Reports success and does nothing, so the class can go only through UnInstall's own
           // removal of it.
           WriteFile(t->Install() + "regsvr32", "#!/bin/sh\nexit 0\n");
           platform::RegKey key;
           ASSERT_EQ(key.Open(velsearch::kProductKey, platform::RegKey::kWrite), platform::RegStatus::kOk);
           key.SetString("RootPath", stored);
           ::testing::internal::CaptureStderr();
           EXPECT_EQ(t->Uninstall().back(), "OK!");
           const std::string err = ::testing::internal::GetCapturedStderr();
           EXPECT_EQ(err, "");
           EXPECT_FALSE(fs::exists(t->Install()));
           EXPECT_FALSE(t->Registered("VELDISP.VelDispCtrl.1", "{D1}"));
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
         }
         // A reinstall into the same folder spelt another way is no reinstall elsewhere.
         t->InstallAll();
         t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
         t->ui_.install_path = tmp + "/./My Dict//.";
         EXPECT_EQ(t->InstallAll().back(), "Restart your computer to finish the installation");
         // Taken for two folders, the earlier install would be removed after the copy, and with it
         // the files just written.
         EXPECT_TRUE(fs::exists(t->Install() + "eTovask"));
         EXPECT_TRUE(fs::exists(t->Install() + "filelist.txt"));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
       }},
      {"AReadOnlyMenuFolderThenWritable", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         // setup's entries cannot be replaced: the install is not complete, but registered.
         ::testing::internal::CaptureStderr();
         // The answer is queued inside act(), as the run may take place in the child. The product
         // key lies outside the protected folder, so RootPath is written as usual.
         const auto setup_said = t->WhileReadOnly(t->StartMenu(), [t] {
           t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
           return t->InstallAll();
         });
         std::string err = ::testing::internal::GetCapturedStderr();
         // As root without namespaces neither run can be made; the rest would test nothing.
         if (!setup_said) GTEST_SKIP() << "no mount namespace for a read-only folder";
         ASSERT_FALSE(setup_said->empty());
         EXPECT_EQ(setup_said->back(), t->SetupSaid(setup_ids::kNotCompleted));
         EXPECT_NE(err.find("setup: " + t->ProductFolder() + "velnor-etovask.desktop: cannot be"),
                   std::string::npos) << err;
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
         // UnInstall removes the files, cannot remove the entries, says so and keeps RootPath.
         ::testing::internal::CaptureStderr();
         const auto said = t->WhileReadOnly(t->StartMenu(), [t] { return t->Uninstall(); });
         err = ::testing::internal::GetCapturedStderr();
         ASSERT_TRUE(said.has_value() && !said->empty());
         EXPECT_EQ(said->back(), t->Said(uninstall_ids::kDoneWithFailures));
         // Root meets the read-only mount, an ordinary user the write bits taken away, so the
         // system gives different reasons.
         const std::string reason = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
         EXPECT_NE(err.find("UnInstall: " + t->ProductFolder() +
                            "velnor-etovask.desktop: cannot be deleted: " + reason),
                   std::string::npos) << err;
         EXPECT_NE(err.find("UnInstall: RootPath stays " + t->Install()), std::string::npos) << err;
         // Only what is there is named: setup never made the configuration entry.
         EXPECT_EQ(err.find("velnor-etovask-configuration.desktop"), std::string::npos) << err;
         EXPECT_FALSE(fs::exists(t->Install()));
         EXPECT_TRUE(fs::exists(t->ProductFolder() + "velnor-etovask.desktop"));
         EXPECT_TRUE(fs::exists(t->ProductFolder() + "velnor-etovask-uninstall.desktop"));
         // RootPath stays because of the menu entries, although folder and ImageKey are gone. It
         // is what the second run has to go by, and that run must not ask for filelist.txt in a
         // folder that no longer exists.
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), "<no value>");
         // Writable again: a second run finishes.
         EXPECT_EQ(t->Uninstall(), (std::vector<std::string>{"Do you really want to uninstall e-Tovask?", "OK!"}));
         EXPECT_EQ(Tree(t->StartMenu()), std::vector<std::string>{});
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
       }},
      {"AUsersFolderUnderEachLanguagesNameInAWorldWritableMenu", false,
       [](FolderRulesTest* t) {
         fs::create_directories(t->StartMenu());
         ASSERT_EQ(::chmod(t->StartMenu().c_str(), 01777), 0);
         const std::string users = t->tmp_.path() + "/users-own";
         // A link to the user's own folder, or (as root) a folder the user made in the menu.
         std::vector<bool> made_by_user = {false};
         // Giving a folder to another user takes root; without it the link is the only kind tried.
         if (::geteuid() == 0) made_by_user.push_back(true);
         for (const platform::LangId lang :
              {platform::kLangEnUs, platform::kLangZhTw, platform::kLangZhCn}) {
           for (const bool folder : made_by_user) {
             const std::string name =
                 fs::path(ProductMenuFolder(t->StartMenu(), lang)).parent_path().string();
             SCOPED_TRACE(name + (folder ? " (a user's folder)" : " (a link)"));
             // Only the English name is the one setup wants for its own entries. Planted under
             // another language's name, the folder does not stop them from being written, but
             // setup still reports it and ends as not completed.
             const bool own = lang == platform::kLangEnUs;  // setup runs in English
             const std::string reason = folder ? "belongs to another user" : "is a symbolic link";
             // Where the user's file really lies: in the planted folder, or behind the link.
             const std::string planted = folder ? name : users;
             fs::create_directories(users);
             if (folder) {
               fs::create_directory(name);
               ASSERT_EQ(::chown(name.c_str(), kOtherUser, kOtherUser), 0);
             } else {
               fs::create_directory_symlink(users, name);
             }
             WriteFile(planted + "/velnor-etovask.desktop", "the user's own");
             if (folder) ::chown((planted + "/velnor-etovask.desktop").c_str(), kOtherUser, kOtherUser);

             // setup: one failed finishing step; everything else of the install is done.
             t->boxes_.Clear();
             t->ui_.install_path = t->Install();
             ::testing::internal::CaptureStderr();
             const std::vector<std::string> said = t->InstallAll();
             std::string err = ::testing::internal::GetCapturedStderr();
             // One box and no restart question: the message of an incomplete install takes its
             // place.
             EXPECT_EQ(said, std::vector<std::string>{t->SetupSaid(setup_ids::kNotCompleted)});
             EXPECT_NE(err.find("setup: " + name + ": " + reason + "; it is not the product's folder"),
                       std::string::npos) << err;
             // One line end, so the folder is named once and no other step complains.
             EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
             EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
             EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "Version"), "CLIENT");
             EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), kImageKey);
             EXPECT_EQ(platform::GetPrivateProfileString(u"SERVERINFO", u"ServerIP", u"", 256,
                                                         t->Install() + "userinfo.ini"),
                       u"192.0.2.7");
             EXPECT_EQ(Tree(planted), std::vector<std::string>{"velnor-etovask.desktop"});
             EXPECT_EQ(ReadFile(planted + "/velnor-etovask.desktop"), "the user's own");
             if (!own) {
               // The entries went into a product folder of root's alone, beside the user's.
               EXPECT_TRUE(fs::exists(t->ProductFolder() + "velnor-etovask.desktop"));
               struct stat st {};
               ASSERT_EQ(::lstat(t->ProductFolder().c_str(), &st), 0);
               EXPECT_TRUE(S_ISDIR(st.st_mode));
               EXPECT_EQ(st.st_mode & 07777, 0755u);
               EXPECT_EQ(st.st_uid, ::geteuid());
             }

             // UnInstall: everything that is ours goes; the user's folder stays, named with what
             // the administrator must do; RootPath stays for a second run.
             ::testing::internal::CaptureStderr();
             EXPECT_EQ(t->Uninstall().back(), t->Said(uninstall_ids::kDoneWithFailures));
             err = ::testing::internal::GetCapturedStderr();
             EXPECT_NE(err.find("UnInstall: " + name + ": " + reason +
                                "; it is not the product's folder, so it was left as it is: remove it"),
                       std::string::npos) << err;
             EXPECT_NE(err.find("RootPath stays " + t->Install() +
                                ", so that UnInstall can be run again to finish (the install "
                                "medium's UnInstall"),
                       std::string::npos) << err;
             EXPECT_FALSE(fs::exists(t->Install()));
             // For the English name there is nothing to look at here: ProductFolder() is the
             // planted folder itself.
             if (!own) EXPECT_FALSE(fs::exists(t->ProductFolder()));
             EXPECT_EQ(ReadFile(planted + "/velnor-etovask.desktop"), "the user's own");
             EXPECT_TRUE(fs::exists(name));
             EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ImageKey"), "<no value>");
             EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());

             // Once the user's folder is gone, a second run finishes.
             fs::remove_all(name);
             fs::remove_all(users);
             EXPECT_EQ(t->Uninstall().back(), "OK!");
             EXPECT_EQ(Tree(t->StartMenu()), std::vector<std::string>{});
             EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
           }
         }
       }},
      {"AFileListOthersCanWriteWithANestedReinstall", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         const std::vector<std::string> first = Tree(t->Install());
         const std::string nested = t->Install() + "new/";
         // A careless administrator's 666 list, and a user's entries naming the new install.
         const std::string list = t->Install() + "filelist.txt";
         WriteFile(list, ReadFile(list) + "\n[Installed Files]\n");
         std::string text =
             "[Installed Files]\nFileNum=5\nFileName1=new/eTovask\nFileName2=new/UnInstall\n"
             "FileName3=new/regsvr32\nFileName4=new/libVelSearch.so\nFileName5=new/filelist.txt\n";
         // All five entries point into the new install: followed without question, the removal of
         // the earlier one would delete the programs just copied.
         WriteFile(list, text);
         // The list's mode is what the refusal names; its folder and owner are as setup left them.
         ASSERT_EQ(::chmod(list.c_str(), 0666), 0);
         t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
         t->ui_.install_path = nested;
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(t->InstallAll().back(), t->SetupSaid(setup_ids::kNotCompleted));
         std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_NE(err.find("setup: the earlier install in " + t->Install() + " was not removed: " +
                            list + ": can be written by other users"),
                   std::string::npos) << err;
         for (const char* f : {"eTovask", "UnInstall", "regsvr32", "libVelSearch.so", "filelist.txt"}) {
           EXPECT_TRUE(fs::exists(nested + f)) << f;
         }
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), nested);
         std::vector<std::string> earlier = Tree(t->Install());
         // Takes out the entry new and what lies below it, so that the rest compares with the tree
         // from before.
         earlier.erase(std::remove_if(earlier.begin(), earlier.end(),
                                      [](const std::string& f) { return f.rfind("new", 0) == 0; }),
                       earlier.end());
         EXPECT_EQ(earlier, first);  // nothing of the earlier install was removed
         // UnInstall refuses such a list as well, before anything is removed.
         platform::RegKey key;
         ASSERT_EQ(key.Open(velsearch::kProductKey, platform::RegKey::kWrite), platform::RegStatus::kOk);
         // RootPath named the nested install by now; put back, it makes UnInstall read the list in
         // question.
         key.SetString("RootPath", t->Install());
         EXPECT_EQ(t->Uninstall().back(), t->Said(uninstall_ids::kUnsafeFolder));
         EXPECT_TRUE(fs::exists(t->Install() + "eTovask"));
         EXPECT_TRUE(fs::exists(nested + "eTovask"));

         // Root's own list naming the same entries: the earlier install goes, its folder stays
         // for the new one inside it, and nothing of the new one is touched.
         ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
         // Entries 10 and 11 lie in the new install's folder and are passed over, the ten others
         // go. After that only new/ holds the earlier folder in place.
         text = "[Installed Files]\nFileNum=12\nFileName1=eTovask\nFileName2=UnInstall\n"
                "FileName3=libVelDisp.so\nFileName4=libVelPlay.so\nFileName5=libVelSearch.so\n"
                "FileName6=Template/result.xsl\nFileName7=Template\nFileName8=regsvr32\n"
                "FileName9=userinfo.ini\nFileName10=new/eTovask\nFileName11=new\n"
                "FileName12=filelist.txt\n";
         WriteFile(list, text);
         key.SetString("RootPath", t->Install());
         t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(t->InstallAll().back(), "Restart your computer to finish the installation");
         err = ::testing::internal::GetCapturedStderr();
         EXPECT_NE(err.find(nested + "eTovask: kept: it lies in the new install's folder"),
                   std::string::npos) << err;
         EXPECT_EQ(Tree(t->Install()).front(), "new");
         EXPECT_EQ(Tree(t->Install()).size(), Tree(nested).size() + 1);
         EXPECT_EQ(ReadFile(nested + "eTovask"), Bytes(120, 2));
         EXPECT_EQ(t->Uninstall().back(), "OK!");
         EXPECT_FALSE(fs::exists(nested));

         // The other way round: the earlier install inside the new folder. Nothing in the new
         // folder goes; the administrator is told.
         fs::remove_all(t->Install());
         // Installing into the nested folder goes through this one, so it must exist with a mode
         // that passes.
         fs::create_directory(t->Install());
         ::chmod(t->Install().c_str(), 0755);
         t->ui_.install_path = nested;
         t->InstallAll();
         t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
         t->ui_.install_path = t->Install();
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(t->InstallAll().back(), t->SetupSaid(setup_ids::kNotCompleted));
         err = ::testing::internal::GetCapturedStderr();
         EXPECT_NE(err.find("the earlier install in " + nested + " was not removed: it lies in the "
                            "new install's folder " + t->Install()),
                   std::string::npos) << err;
         EXPECT_TRUE(fs::exists(nested + "eTovask"));
         EXPECT_TRUE(fs::exists(t->Install() + "eTovask"));
         // The new install is in force all the same; not completed refers only to the earlier one,
         // which waits under ReinstallEarlierFolder for UnInstall.
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
         // It stays recorded: UnInstall removes it with the new install, and leaves nothing.
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ReinstallEarlierFolder"), nested);
         EXPECT_EQ(t->Uninstall().back(), "OK!");
         EXPECT_FALSE(fs::exists(t->Install()));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "ReinstallEarlierFolder"), "<no value>");
       }},
      {"LinksOnTheMediumAreNeverCopied", false,
       [](FolderRulesTest* t) {
         const std::string secret = t->tmp_.path() + "/shadow";
         // Setup runs as root and could read this file; a copy in the install folder would show it
         // to everybody.
         WriteFile(secret, "root:secret-hash:::");
         ::chmod(secret.c_str(), 0600);
         fs::create_directories(t->tmp_.path() + "/etc-like");
         struct Case {
           const char* listed;  // replaced on the medium by a link
           std::string to;
         };
         const Case cases[] = {{"eTovask", secret}, {"Template", t->tmp_.path() + "/etc-like"}};
         for (const Case& c : cases) {
           SCOPED_TRACE(c.listed);
           t->boxes_.Clear();
           fs::remove_all(t->Install());
           fs::remove_all(t->Medium());
           t->MakeMedium();
           // remove_all() serves both rows, as one entry is a file and the other a folder that is
           // not empty.
           fs::remove_all(t->Medium() + c.listed);
           fs::create_symlink(c.to, t->Medium() + c.listed);
           t->ExpectRefusedSetup(t->Medium() + c.listed,
                                 "is a symbolic link; only regular files are copied");
           // Refused before anything was copied.
           for (const std::string& f : Tree(t->Install())) {
             // Folders may have been made by then; a file would mean that the copy had begun.
             EXPECT_TRUE(fs::is_directory(t->Install() + f)) << f;
           }
           // Not even the key exists: the sources are examined before anything is registered.
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "<no key>");
         }
       }},
      {"ALinkGivenAsTheInstallFolder", false,
       [](FolderRulesTest* t) {
         fs::create_directories(t->tmp_.path() + "/real");
         fs::create_directory_symlink(t->tmp_.path() + "/real", t->tmp_.path() + "/linked");
         t->ui_.install_path = t->tmp_.path() + "/linked";
         t->ExpectRefusedSetup(t->tmp_.path() + "/linked", "is a symbolic link");
         EXPECT_EQ(Tree(t->tmp_.path() + "/real"), std::vector<std::string>{});
       }},
      {"TheLockHeldByAnotherInstaller", false,
       [](FolderRulesTest* t) {
         std::unique_ptr<InstallerLock> other;
         std::string why;
         ASSERT_EQ(InstallerLock::Acquire(kSetupProgram, &other, &why), InstallerLock::kHeld) << why;
         ::testing::internal::CaptureStderr();
         CSetupApp app(&t->ui_, t->Medium());
         EXPECT_FALSE(app.InitInstance());
         const std::string err = ::testing::internal::GetCapturedStderr();
         // The whole of the terminal's output, compared exactly; as no box is shown, this line is
         // the only sign of the refusal.
         EXPECT_EQ(err, "setup: another setup is running (it holds " + InstallerLock::Path() + ")\n");
         EXPECT_TRUE(t->boxes_.requests().empty());
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "<no key>");
         // Freed first, so that the next refusal is about the folder's mode and not about a lock
         // in use.
         other.reset();
         // A lock folder every user may write (as /run/lock is) could let a user make the lock
         // first: refused, in a box naming the folder and why, and on the terminal; by UnInstall
         // too.
         const std::string locks = t->tmp_.path() + "/locks";
         const std::string refusal =
             locks + ": can be written by other users, who could hold the installer's lock";
         // The sticky bit that makes a parent folder acceptable does not help here: it keeps
         // others from removing root's file, not from making the file first.
         ASSERT_EQ(::chmod(locks.c_str(), 01777), 0);
         ::testing::internal::CaptureStderr();
         CSetupApp second(&t->ui_, t->Medium());
         EXPECT_FALSE(second.InitInstance());
         EXPECT_NE(::testing::internal::GetCapturedStderr().find(refusal), std::string::npos);
         ASSERT_EQ(t->Texts().size(), 1u);
         EXPECT_EQ(t->Texts().front().rfind("Setup cannot take the lock it shares with UnInstall, "
                                            "so it has changed nothing: " + refusal, 0),
                   0u) << t->Texts().front();
         EXPECT_EQ(t->ui_.user_info_runs, 0);
         t->boxes_.Clear();
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kCancel);
         EXPECT_NE(::testing::internal::GetCapturedStderr().find(refusal), std::string::npos);
         ASSERT_EQ(t->Texts().size(), 1u);
         EXPECT_EQ(t->Texts().front().rfind("UnInstall cannot take the lock it shares with setup, "
                                            "so nothing was removed: " + refusal, 0),
                   0u) << t->Texts().front();
       }},
      {"AMediumOthersCouldChangeIsRefusedBeforeAnythingIsWritten", false,
       [](FolderRulesTest* t) {
         // How the medium is spoilt, the path named and why, and whether the refusal comes at
         // start (its own box, before the product key is made) or when the sources are examined
         // (message 5, before the install folder is made).
         const std::string open = t->tmp_.path() + "/open";
         struct Case {
           const char* name;
           bool needs_root;
           std::function<void()> spoil;
           std::string medium;  // the folder setup starts from
           std::string named;
           std::string reason;
           bool at_start;
         };
         const std::string medium = t->Medium();
         // The refusal names the medium's folder without its closing slash.
         const std::string plain = medium.substr(0, medium.size() - 1);
         const Case cases[] = {
             {"a medium every user may write", false,
              [&] { ASSERT_EQ(::chmod(medium.c_str(), 0777), 0); }, medium, plain,
              "can be written by other users", true},
             {"a medium in a folder every user may write", false,
              [&] {
                // The medium keeps its own owner and mode; only the folder above it is open, which
                // is enough for somebody to replace the medium as a whole.
                fs::create_directories(open);
                ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
                fs::rename(medium, open + "/medium");
              },
              open + "/medium/", open, "can be written by other users", true},
             {"a user's medium", true,
              [&] { ASSERT_EQ(::chown(medium.c_str(), kOtherUser, kOtherUser), 0); }, medium, plain,
              "belongs to another user", true},
             {"a program on it others may write", false,
              [&] { ASSERT_EQ(::chmod((medium + "regsvr32").c_str(), 0777), 0); }, medium,
              medium + "regsvr32",
              "can be written by other users, who could change it while it is copied", false},
             {"a user's program on it", true,
              [&] { ASSERT_EQ(::chown((medium + "regsvr32").c_str(), kOtherUser, kOtherUser), 0); },
              medium, medium + "regsvr32",
              "belongs to another user, who could change it while it is copied", false},
             {"a folder on it others may write", false,
              [&] { ASSERT_EQ(::chmod((medium + "Template").c_str(), 0777), 0); }, medium,
              medium + "Template/result.xsl",
              "the folder on its way " + medium + "Template/ can be written by other users", false},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.name);
           if (c.needs_root && ::geteuid() != 0) continue;
           // A round may have moved the medium away or changed its modes, so it is made again
           // before the next change.
           fs::remove_all(medium);
           fs::remove_all(open);
           t->MakeMedium();
           t->boxes_.Clear();
           t->ui_.user_info_runs = 0;
           c.spoil();
           ::testing::internal::CaptureStderr();
           CSetupApp app(&t->ui_, c.medium);
           EXPECT_FALSE(app.InitInstance());
           const std::string err = ::testing::internal::GetCapturedStderr();
           EXPECT_NE(err.find(c.named + ": " + c.reason), std::string::npos) << err;
           ASSERT_EQ(t->Texts().size(), 1u);
           // Trouble with the medium's folder is seen at the start and the box offers the way out,
           // copying the medium; trouble with a single file is seen when the sources are examined,
           // and the box names that file.
           if (c.at_start) {
             const std::string box = t->Texts().front();
             EXPECT_NE(box.find("The install medium " + PlainPath(c.medium) + " is refused: " +
                                c.named + ": " + c.reason),
                       std::string::npos) << box;
             EXPECT_NE(box.find("Copy the medium into a folder of root's (for example: sudo cp -r \"" +
                                PlainPath(c.medium) + "\" /root/TovaskMedium)"),
                       std::string::npos) << box;
           } else {
             // The file, and why, in the box itself.
             EXPECT_EQ(t->Texts().front().rfind("A file on the install medium is refused: " +
                                                    c.named + ": " + c.reason, 0),
                       0u) << t->Texts().front();
           }
           EXPECT_EQ(t->ui_.user_info_runs, 0);
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "<no key>");
           EXPECT_FALSE(fs::exists(t->Install()));
           EXPECT_FALSE(fs::exists(t->RegistrationLog()));
         }
         fs::remove_all(open);
         // A user's medium on a file system nobody can write (a disc, a stick mounted read-only)
         // cannot be changed: it is taken.
         if (::geteuid() != 0) return;
         fs::remove_all(medium);
         t->MakeMedium();
         for (const auto& e : fs::recursive_directory_iterator(medium)) {
           // lchown() changes the entry itself. Folder and files belong to the user now, which was
           // refused above; the read-only mount in the next step is the one difference.
           ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0);
         }
         ASSERT_EQ(::chown(medium.c_str(), kOtherUser, kOtherUser), 0);
         t->boxes_.Clear();
         const auto said = t->WhileReadOnly(medium, [t] { return t->InstallAll(); });
         if (!said) GTEST_SKIP() << "no mount namespace for a read-only medium";
         EXPECT_EQ(*said, std::vector<std::string>{"Restart your computer to finish the installation"});
         EXPECT_EQ(ReadFile(t->Install() + "eTovask"), Bytes(120, 2));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
       }},
      {"TheMediumSwappedAfterTheCheckIsNeverRead", false,
       [](FolderRulesTest* t) {
         // The medium is moved aside and another put in its place, with a program of the user's
         // as regsvr32, while the first dialog shows or half-way through the copy: what is copied
         // and run comes from the medium setup opened.
         for (const bool during_copy : {false, true}) {
           SCOPED_TRACE(during_copy ? "during the copy" : "during the first dialog");
           fs::remove_all(t->Install());
           fs::remove_all(t->tmp_.path() + "/moved");
           fs::remove(t->RegistrationLog());
           auto swap = [t] {
             // Renaming does not disturb a folder that is open: a process that holds it goes on
             // reading what it opened, while the path now leads to the new medium.
             fs::rename(t->Medium(), t->tmp_.path() + "/moved");
             t->MakeMedium();
             WriteFile(t->Medium() + "regsvr32", "#!/bin/sh\ntouch '" + t->Marker() + "'\n");
             WriteFile(t->Medium() + "eTovask", "the user's program");
             WriteFile(t->Medium() + "userinfo.ini", "[SERVERINFO]\nServerIP=203.0.113.66\n");
           };
           const std::unique_ptr<CSetupApp> app = t->StartSetupWhile(during_copy, swap);
           ASSERT_NE(app, nullptr);
           t->boxes_.QueueAnswer(platform::IDCANCEL);
           t->RunCopy(app.get());
           EXPECT_EQ(t->Texts().back(), "Restart your computer to finish the installation");
           EXPECT_EQ(ReadFile(t->Install() + "eTovask"), Bytes(120, 2));
           // The recorder's text depends only on the log's path, so making it again gives the very
           // bytes that were on the first medium.
           EXPECT_EQ(ReadFile(t->Install() + "regsvr32"),
                     install_test::RecordingRegsvr32(t->RegistrationLog()));
           EXPECT_FALSE(fs::exists(t->Marker()));
           EXPECT_NE(ReadFile(t->RegistrationLog()).find("[/s][" + t->Install() + "libVelDisp.so]"),
                     std::string::npos);
           EXPECT_EQ(platform::GetPrivateProfileString(u"SERVERINFO", u"ServerIP", u"", 256,
                                                       t->Install() + "userinfo.ini"),
                     u"192.0.2.7");
           // The first medium is put back under its name, and the product removed, so that the
           // second round starts as the first did.
           fs::remove_all(t->Medium());
           fs::rename(t->tmp_.path() + "/moved", t->Medium());
           t->boxes_.Clear();
           t->Uninstall();
         }
       }},
      {"AFailedStepOfAReinstallElsewhereKeepsTheEarlierInstall", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         const std::vector<std::string> first = Tree(t->Install());
         const std::string earlier_entry = "\"" + t->Install() + "eTovask\"";
         // A step before the new install is made the one in force: the earlier stays in force
         // as it was, its controls registered again, and the new one's files go.
         struct Case {
           const char* name;
           std::function<void()> spoil;
         };
         const Case cases[] = {
             {"userinfo.ini cannot be written",
              [t] {
                // A folder under the name of the file to be written: opening it for writing fails
                // even for root.
                fs::create_directories(t->Second() + "userinfo.ini");
                ::chmod(t->Second().c_str(), 0755);
              }},
             {"a control fails to register",
              [t] { WriteFile(t->Medium() + "regsvr32", "#!/bin/sh\nexit 3\n"); }},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.name);
           c.spoil();
           t->boxes_.Clear();
           t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
           t->ui_.install_path = t->Second();
           // The registrations searched for below must come from this run and not from the first
           // install.
           fs::remove(t->RegistrationLog());
           ::testing::internal::CaptureStderr();
           EXPECT_EQ(t->InstallAll(),
                     (std::vector<std::string>{"You want to reinstall e-Tovask Dictionary?",
                                               t->SetupSaid(setup_ids::kNotCompleted)}));
           const std::string err = ::testing::internal::GetCapturedStderr();
           EXPECT_NE(err.find("setup: the new install in " + t->Second() +
                              " was not completed, so the earlier install in " + t->Install() +
                              " stays in force: RootPath and the menu still name it; the new "
                              "install's files were removed"),
                     std::string::npos) << err;
           EXPECT_EQ(Tree(t->Install()), first);
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
           EXPECT_EQ(t->ProgramEntryExec(), earlier_entry);
           EXPECT_FALSE(fs::exists(t->Second()));
           // The earlier install's own regsvr32 registered its controls again.
           const std::string log = ReadFile(t->RegistrationLog());
           EXPECT_NE(log.find("[/s][" + t->Install() + "libVelDisp.so]\n[/s][" + t->Install() +
                              "libVelPlay.so]\n[/s][" + t->Install() + "libVelSearch.so]\n"),
                     std::string::npos) << log;
           t->MakeMedium();
         }
         // Its menu entries cannot be written (its own menu folder is a user's link in a menu
         // every user may write): undone as well, though the entries cannot be put back either.
         ASSERT_EQ(::chmod(t->StartMenu().c_str(), 01777), 0);
         const std::string product = t->ProductFolder().substr(0, t->ProductFolder().size() - 1);
         fs::remove_all(product);
         fs::create_directories(t->tmp_.path() + "/users-own");
         fs::create_directory_symlink(t->tmp_.path() + "/users-own", product);
         t->boxes_.Clear();
         t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(t->InstallAll().back(), t->SetupSaid(setup_ids::kNotCompleted));
         const std::string err = ::testing::internal::GetCapturedStderr();
         // The longer text of this case: undoing restores RootPath and files but meets the same
         // link when it wants to write the earlier entries back.
         EXPECT_NE(err.find("setup: the new install in " + t->Second() +
                            " was not completed, so the earlier install in " + t->Install() +
                            " stays in force: RootPath and the menu still name it; its controls "
                            "or menu entries could not all be made again: run setup again, or "
                            "UnInstall; the new install's files were removed"),
                   std::string::npos) << err;
         EXPECT_EQ(Tree(t->Install()), first);
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
         EXPECT_FALSE(fs::exists(t->Second()));
         EXPECT_EQ(Tree(t->tmp_.path() + "/users-own"), std::vector<std::string>{});
         // The link goes and the menu gets its mode back; with both as before, UnInstall finds
         // nothing in its way.
         fs::remove(product);
         ASSERT_EQ(::chmod(t->StartMenu().c_str(), 0755), 0);
         EXPECT_EQ(t->Uninstall().back(), "OK!");
         EXPECT_FALSE(fs::exists(t->Install()));
         EXPECT_FALSE(fs::exists(t->Second()));
       }},
      {"AnInstallFolderThatIsAMountPoint", false,
       [](FolderRulesTest* t) {
         const std::string folder = t->tmp_.path() + "/My Dict";
         // The fake system answers that this folder is a mount point, so the first part needs
         // neither root nor a mount.
         t->system_.mount_point = folder;
         t->InstallAll();
         ::testing::internal::CaptureStderr();
         std::vector<std::string> said = t->Uninstall();
         std::string err = ::testing::internal::GetCapturedStderr();
         EXPECT_EQ(said.back(), "OK!");
         EXPECT_NE(err.find(folder + ": kept: it is a mount point (the root of a file system of its "
                            "own), which cannot be removed; everything installed in it was removed"),
                   std::string::npos) << err;
         // Complete although the folder stands: a mount point cannot be removed while it is one,
         // so RootPath is emptied and no second run is asked for.
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
         EXPECT_TRUE(fs::is_directory(folder));
         EXPECT_EQ(Tree(folder), std::vector<std::string>{});
         EXPECT_EQ(Tree(t->StartMenu()), std::vector<std::string>{});
         // RootPath left naming such a folder, emptied and without its list (as an UnInstall
         // before this one left it): a later run finishes, and removes the folder once it can.
         for (const bool mounted : {true, false}) {
           SCOPED_TRACE(mounted ? "still mounted" : "unmounted");
           if (!mounted) t->system_.mount_point.clear();
           platform::RegKey key;
           ASSERT_EQ(key.Open(velsearch::kProductKey, platform::RegKey::kWrite), platform::RegStatus::kOk);
           // Back to a RootPath that leads to an empty folder. Without its list a folder that
           // still holds files is refused, as the row without filelist.txt shows; an empty one has
           // nothing left to lose and counts as done.
           key.SetString("RootPath", t->Install());
           ::testing::internal::CaptureStderr();
           said = t->Uninstall();
           err = ::testing::internal::GetCapturedStderr();
           EXPECT_EQ(said, (std::vector<std::string>{"Do you really want to uninstall e-Tovask?", "OK!"}));
           EXPECT_NE(err.find(folder + ": is empty and holds no filelist.txt"), std::string::npos) << err;
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
           EXPECT_EQ(fs::exists(folder), mounted);
         }
         // A real volume of its own (as root): installed on it and removed from it.
         if (::geteuid() != 0) return;
         // The second round removed the folder, and a mount needs one to stand on.
         fs::create_directory(folder);
         ::testing::internal::CaptureStderr();
         const auto said_there = t->OnAVolumeOfItsOwn(folder, [t] {
           t->InstallAll();
           std::vector<std::string> out = t->Uninstall();
           // Looked at inside the child, since the parent sees the empty folder below the mount
           // and not the volume.
           out.push_back(fs::exists(t->Install()) && Tree(t->Install()).empty() ? "left empty"
                                                                                : "not left empty");
           return out;
         });
         err = ::testing::internal::GetCapturedStderr();
         if (!said_there) GTEST_SKIP() << "no mount namespace for a volume of its own";
         EXPECT_EQ(*said_there,
                   (std::vector<std::string>{"Do you really want to uninstall e-Tovask?",
                                             // the box's own line end, as the child wrote it
                                             "Failed to delete directory  \"" + folder + "\"\r", "",
                                             "OK!", "left empty"}));
         EXPECT_NE(err.find(folder + ": kept: it is a mount point"), std::string::npos) << err;
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
       }},
      {"SetupAndUnInstallHoldOneLock", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         const std::vector<std::string> installed = Tree(t->Install());
         const std::string lock = InstallerLock::Path();
         // UnInstall started while setup shows its first window, and while it copies: refused,
         // naming setup, and nothing changes under setup.
         for (const bool copying : {false, true}) {
           SCOPED_TRACE(copying ? "while setup copies" : "at setup's first window");
           std::vector<std::string> uninstall_said;
           std::string uninstall_err;
           auto uninstall = [&] {
             // Setup's own boxes are recorded in the same list, so only what is added from here on
             // belongs to UnInstall.
             const size_t before = t->boxes_.requests().size();
             ::testing::internal::CaptureStderr();
             // No answer is queued: the lock is tried before the question.
             EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kCancel);
             uninstall_err = ::testing::internal::GetCapturedStderr();
             const std::vector<std::string> all = t->Texts();
             uninstall_said.assign(all.begin() + static_cast<long>(before), all.end());
           };
           t->boxes_.Clear();
           t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
           const std::unique_ptr<CSetupApp> app = t->StartSetupWhile(copying, uninstall);
           ASSERT_NE(app, nullptr);
           EXPECT_EQ(uninstall_said, std::vector<std::string>{
                                         "setup is running, so nothing was removed. Run UnInstall "
                                         "again once it has finished."});
           EXPECT_EQ(uninstall_err, "UnInstall: setup is running (it holds " + lock +
                                        "); nothing was changed\n");
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
           t->boxes_.QueueAnswer(platform::IDCANCEL);
           t->RunCopy(app.get());
           EXPECT_EQ(t->Texts().back(), "Restart your computer to finish the installation");
           EXPECT_EQ(Tree(t->Install()), installed);
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
         }
         // setup started while UnInstall's question is open: setup stops before its first
         // dialog, naming UnInstall, and UnInstall then removes everything.
         t->boxes_.Clear();
         t->ui_.user_info_runs = 0;
         bool setup_ran = false, setup_went_on = true;
         std::vector<std::string> said;
         platform::MessageSink previous = platform::SetMessageSink([&](const platform::MessageRequest& r) {
           said.push_back(platform::Utf16ToUtf8(r.text));
           // The flag keeps this from starting setup twice. Setup's refusal comes through this
           // same sink while the outer call is still waiting, and gets the plain OK below.
           if (said.back() == "Do you really want to uninstall e-Tovask?" && !setup_ran) {
             setup_ran = true;
             CSetupApp app(&t->ui_, t->Medium());
             setup_went_on = app.InitInstance();
             return platform::IDYES;
           }
           return platform::IDOK;
         });
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kOk);
         const std::string err = ::testing::internal::GetCapturedStderr();
         platform::SetMessageSink(previous);
         EXPECT_TRUE(setup_ran);
         EXPECT_FALSE(setup_went_on);
         EXPECT_EQ(t->ui_.user_info_runs, 0);
         // The refusal stands between the question and the end, because setup ran and gave up
         // while the question was open.
         EXPECT_EQ(said, (std::vector<std::string>{
                             "Do you really want to uninstall e-Tovask?",
                             t->SetupSaid(setup_ids::kUninstallRunning), "OK!"}));
         EXPECT_NE(err.find("setup: UnInstall is running (it holds " + lock + ")\n"),
                   std::string::npos) << err;
         EXPECT_FALSE(fs::exists(t->Install()));
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), "");
       }},
      {"UnInstallNamesTheHeldLockItRefusesFor", false,
       [](FolderRulesTest* t) {
         t->InstallAll();
         for (const char* name : {kMainProgramLockName, kServerEventName}) {
           SCOPED_TRACE(name);
           auto held = platform::NamedLock::Hold(name);
           ASSERT_NE(held, nullptr);
           ::testing::internal::CaptureStderr();
           // The refusal is the only box; the Yes queued by Uninstall() finds no question.
           EXPECT_EQ(t->Uninstall(), std::vector<std::string>{t->Said(uninstall_ids::kRunning)});
           const std::string err = ::testing::internal::GetCapturedStderr();
           EXPECT_NE(err.find("UnInstall: " + platform::LockFilePath(name) + ": is held"),
                     std::string::npos) << err;
           EXPECT_TRUE(fs::exists(t->Install() + "eTovask"));
         }
       }},
      {"AnEarlierFolderKeptForTheNewInstallGoesWithIt", false,
       [](FolderRulesTest* t) {
         const std::string earlier = t->tmp_.path() + "/My Dict";
         const std::string nested = t->Install() + "new/";
         // Whether a user's file was left in the earlier folder meanwhile.
         for (const bool users_file : {false, true}) {
           SCOPED_TRACE(users_file ? "with a user's file in it" : "empty");
           t->ui_.install_path = t->Install();
           t->InstallAll();
           t->boxes_.QueueAnswer(platform::IDYES);  // reinstall
           // The new folder lies in the earlier one, so removing the earlier install has to leave
           // its folder standing. That folder is recorded as KeptEarlierFolder, and UnInstall of
           // the new install looks at it once more.
           t->ui_.install_path = nested;
           ::testing::internal::CaptureStderr();
           EXPECT_EQ(t->InstallAll().back(), "Restart your computer to finish the installation");
           std::string err = ::testing::internal::GetCapturedStderr();
           EXPECT_NE(err.find(earlier + ": kept: it is the earlier install's folder, and the new "
                              "install " + PlainPath(nested) + " lies in it"),
                     std::string::npos) << err;
           EXPECT_EQ(Tree(t->Install()).front(), "new");
           if (users_file) WriteFile(t->Install() + "notes.txt", "mine");
           ::testing::internal::CaptureStderr();
           EXPECT_EQ(t->Uninstall().back(), "OK!");
           err = ::testing::internal::GetCapturedStderr();
           const std::string told = earlier + ": the earlier install's folder, kept while the "
                                    "install in " + nested + " lay in it, ";
           if (users_file) {
             EXPECT_NE(err.find(told + "was not removed: it holds notes.txt, which are not the "
                                "product's"),
                       std::string::npos) << err;
             // A user's file keeps the folder but is no failure: the run still ended with "OK!".
             EXPECT_EQ(Tree(earlier), std::vector<std::string>{"notes.txt"});
           } else {
             EXPECT_NE(err.find(told + "is empty now and was removed"), std::string::npos) << err;
             EXPECT_FALSE(fs::exists(earlier));
           }
           // Dropped in both rounds, so no later run comes back to the folder.
           EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "KeptEarlierFolder"), "<no value>");
           fs::remove_all(earlier);
         }
       }},
      {"TheLockNoOtherUserCanOpen", true,
       [](FolderRulesTest* t) {
         // Lets every user pass through the temporary folder. Otherwise the child could be stopped
         // there, and the test would say nothing about the lock's own mode.
         ASSERT_EQ(::chmod(t->tmp_.path().c_str(), 0755), 0);
         CSetupApp app(&t->ui_, t->Medium());
         ASSERT_TRUE(app.InitInstance());
         struct stat st {};
         ASSERT_EQ(::stat(InstallerLock::Path().c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0600u);
         EXPECT_EQ(st.st_uid, 0u);
         // Another user can neither open the lock to hold it nor make a file beside it.
         const pid_t pid = ::fork();
         if (pid == 0) {
           // The group goes first, since after setuid() the process no longer may change it. 2
           // reports that the change of user failed, 1 that the lock or the folder was open to the
           // user, 0 that both were closed.
           if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
           const int held = ::open(InstallerLock::Path().c_str(), O_RDONLY);
           const int made = ::open((t->tmp_.path() + "/locks/mine").c_str(), O_RDONLY | O_CREAT, 0644);
           ::_exit(held < 0 && made < 0 ? 0 : 1);
         }
         int status = 0;
         ASSERT_EQ(::waitpid(pid, &status, 0), pid);
         EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
         // The install goes on as if nobody had tried.
         t->boxes_.QueueAnswer(platform::IDCANCEL);
         t->RunCopy(&app);
         EXPECT_EQ(t->RegistryValue(velsearch::kProductKey, "RootPath"), t->Install());
       }},
  };
}

TEST_P(FolderRulesTest, Holds) {
  // Skipped rather than failed for an ordinary user, as chown() to another user takes root. Rows
  // that need root only for a part decide that themselves.
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "hands folders to another user";
  GetParam().check(this);
}

INSTANTIATE_TEST_SUITE_P(Rules, FolderRulesTest, ::testing::ValuesIn(FolderRulesTest::Rules()),
                         [](const ::testing::TestParamInfo<Rule>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name once, so a new row needs a name of that kind.
                           return std::string(info.param.name);
                         });

// A reinstall into another folder that fails at one finishing step, or is killed there (a
// forked setup that dies with SIGKILL), then setup run again (into the new folder once more) or
// UnInstall run at once. Whatever happened, each run ends with one whole install, or none: the
// folder RootPath names holds it, the classes and the menu entries name it, and no other folder
// of ours is left; UnInstall then leaves nothing.
class OneWholeInstallTest;
// For a killed reinstall spoil runs in the forked child and mend in the parent. What spoil sets in
// system_ dies with the child; what it writes to disk stays for the next run, which therefore also
// has to cope with it.
struct Interruption {
  const char* name;
  // Sets the fault up, in the process that runs the reinstall.
  std::function<void(OneWholeInstallTest*)> spoil;
  // Takes it away again before the next run.
  std::function<void(OneWholeInstallTest*)> mend;
  // Decides how the reinstall is run: in a child that must die by SIGKILL, or in this process to a
  // normal end with a message.
  bool killed;
  // A failure only: the new install is the one in force afterwards (a failure after RootPath).
  bool new_in_force = false;
  // A failure only: the earlier install's menu entries could not be made again.
  bool menu_lost = false;
};

// GoogleTest finds this by its name when it prints a parameter; without it the struct would be
// shown as raw bytes.
void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

// Each test takes an interruption and a flag: true runs setup again before UnInstall, false goes
// straight to UnInstall. The helpers ask the same question from four sides, the files, RootPath,
// the registered classes and the menu entry, which have to name one folder.
class OneWholeInstallTest : public FlowTest,
                            public ::testing::WithParamInterface<std::tuple<Interruption, bool>> {
 public:
  static std::vector<Interruption> Cases();

  std::string Earlier() const { return Install(); }
  std::string New() const { return tmp_.path() + "/Second/"; }
  FakeSystem& system() { return system_; }
  std::string MenuFolder() const { return StartMenu(); }
  std::string Product() const { return ProductFolder(); }
  std::string Parent() const { return tmp_.path() + "/users-own"; }

 protected:
  // The folder the classes of the three controls name ("" when none is registered, "<mixed>"
  // when they name different folders).
  std::string ClassesName() {
    // A class counts as registered only with both its library and its ProgID; one without the
    // other gives "<mixed>", as three controls in different folders do. From
    // /t/Second/libVelPlay.so the part up to the last slash remains, /t/Second/, so the result
    // compares directly with Earlier() and New().
    std::vector<std::string> folders;
    for (const auto& c : FakeSystem::kControlClasses) {
      const std::string library = RegistryValue(
          (std::string("HKCR\\CLSID\\") + c.clsid + "\\InprocServer32").c_str(), "");
      const std::string progid =
          RegistryValue((std::string("HKCR\\") + c.progid + "\\CLSID").c_str(), "");
      const bool there = library.front() != '<';
      if (there != (progid.front() != '<')) return "<mixed>";
      folders.push_back(there ? library.substr(0, library.rfind('/') + 1) : std::string());
    }
    for (const std::string& f : folders) {
      if (f != folders.front()) return "<mixed>";
    }
    return folders.front();
  }
  // The folder the program's menu entry starts the program from ("" without one).
  std::string MenuNames() const {
    const std::string entry = ReadFile(ProductFolder() + "velnor-etovask.desktop");
    const size_t at = entry.find("\nExec=");
    if (at == std::string::npos) return std::string();
    std::string exec = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
    // Quotes depend on whether the path holds a space; without them both folders compare alike:
    // "/t/My Dict/eTovask" in quotes becomes /t/My Dict/.
    exec.erase(std::remove(exec.begin(), exec.end(), '"'), exec.end());
    return exec.substr(0, exec.rfind('/') + 1);
  }
  bool Recorded() {
    // While either value stands, a reinstall is not settled; a settled one, completed or undone,
    // leaves neither.
    return RegistryValue(velsearch::kProductKey, "ReinstallNewFolder").front() != '<' ||
           RegistryValue(velsearch::kProductKey, "ReinstallEarlierFolder").front() != '<';
  }
  // One whole install in `folder`, and no other folder of ours.
  void ExpectOneInstallIn(const std::string& folder, const std::string& other,
                          bool menu_too = true) {
    // Both folder arguments end in a slash, as RootPath does. menu_too is false only for the row
    // whose entries could not be written back.
    EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), folder);
    EXPECT_EQ(ReadFile(folder + "eTovask"), Bytes(120, 2));
    EXPECT_TRUE(fs::exists(folder + "filelist.txt"));
    EXPECT_EQ(ClassesName(), folder);
    if (menu_too) {
      EXPECT_EQ(MenuNames(), folder);
    }
    EXPECT_FALSE(fs::exists(other)) << other;
  }
  // Nothing of ours anywhere.
  void ExpectNothingLeft() {
    EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), "");
    EXPECT_EQ(ClassesName(), "");
    EXPECT_FALSE(fs::exists(Earlier()));
    EXPECT_FALSE(fs::exists(New()));
    EXPECT_FALSE(Recorded());
    std::vector<std::string> menu;
    if (fs::exists(StartMenu())) {
      for (const auto& e : fs::recursive_directory_iterator(StartMenu())) menu.push_back(e.path());
    }
    EXPECT_EQ(menu, std::vector<std::string>{});
  }
};

std::vector<Interruption> OneWholeInstallTest::Cases() {
  using T = OneWholeInstallTest;
  // For the row with a folder named userinfo.ini: undoing the failed install removes the whole new
  // folder and that obstacle with it.
  auto nothing = [](T*) {};
  auto kill_at = [](const char* step) {
    // The step's name is a string literal, which lives as long as the program, so the pointer
    // captured here stays good after kill_at() has returned.
    return [step](T* t) { t->system().kill_step = step; };
  };
  auto fail_at = [](const char* step) {
    return [step](T* t) { t->system().fail_step = step; };
  };
  auto mend_step = [](T* t) {
    t->system().fail_step.clear();
    t->system().kill_step.clear();
  };
  return {
      // Failures, one step after the other.
      {"ControlRegistrationFails",
       [](T* t) { WriteFile(t->Medium() + "regsvr32", "#!/bin/sh\nexit 3\n"); },
       [](T* t) { t->MakeMedium(); }, false},
      {"MenuFolderRefused",
       [](T* t) { ASSERT_EQ(::chmod(t->MenuFolder().c_str(), 0777), 0); },
       [](T* t) { ASSERT_EQ(::chmod(t->MenuFolder().c_str(), 0755), 0); }, false},
      {"UserinfoIniCannotBeWritten",
       [](T* t) { fs::create_directories(t->New() + "userinfo.ini"); }, nothing, false},
      {"MenuEntriesCannotBeWritten",
       [](T* t) {
         // Its own product folder is a user's link in a menu every user may write.
         ASSERT_EQ(::chmod(t->MenuFolder().c_str(), 01777), 0);
         const std::string product = t->Product().substr(0, t->Product().size() - 1);
         fs::remove_all(product);
         fs::create_directories(t->Parent());
         fs::create_directory_symlink(t->Parent(), product);
       },
       [](T* t) {
         fs::remove(t->Product().substr(0, t->Product().size() - 1));
         fs::remove_all(t->Parent());
         ASSERT_EQ(::chmod(t->MenuFolder().c_str(), 0755), 0);
       },
       false, false, true},
      {"SettingsCannotBeWritten", fail_at("write Version and ImageKey"), mend_step, false},
      {"RootPathCannotBeWritten", fail_at("write RootPath"), mend_step, false},
      {"EarlierInstallCannotBeRemoved",
       [](T* t) { WriteFile(t->Earlier() + "Template/mine.xsl", "a user's"); },
       [](T* t) { fs::remove(t->Earlier() + "Template/mine.xsl"); }, false, true},
      // Kills, one step after the other.
      {"KilledBeforeTheControls", kill_at("register the controls"), mend_step, true},
      {"KilledBetweenTwoControls",
       // The earlier install took three regsvr32 runs; the second of this one.
       [](T* t) { t->system().kill_at_run = 5; },
       [](T* t) { t->system().kill_at_run = 0; }, true},
      {"KilledBeforeTheMenu", kill_at("open the Start menu"), mend_step, true},
      {"KilledBeforeUserinfoIni", kill_at("write userinfo.ini"), mend_step, true},
      {"KilledBeforeTheMenuEntries", kill_at("write the menu entries"), mend_step, true},
      {"KilledBeforeTheSettings", kill_at("write Version and ImageKey"), mend_step, true},
      {"KilledBeforeRootPath", kill_at("write RootPath"), mend_step, true},
      {"KilledBeforeTheEarlierInstallGoes", kill_at("remove the earlier install"), mend_step, true},
      {"KilledAsTheEarlierFolderGoes",
       [](T* t) { t->system().kill_at_remove = PlainPath(t->Earlier()); },
       [](T* t) { t->system().kill_at_remove.clear(); }, true},
      {"KilledAtTheEnd", kill_at("leave the medium"), mend_step, true},
      {"KilledWhileAFailedReinstallIsUndone",
       [](T* t) {
         // Two faults in a row: the blocked userinfo.ini makes setup undo the new install, and the
         // kill comes as the undoing removes the new folder.
         fs::create_directories(t->New() + "userinfo.ini");
         t->system().kill_at_remove = PlainPath(t->New());
       },
       [](T* t) { t->system().kill_at_remove.clear(); }, true},
  };
}

TEST_P(OneWholeInstallTest, EndsWithOneWholeInstall) {
  const Interruption& c = std::get<0>(GetParam());
  const bool setup_again = std::get<1>(GetParam());
  // Makes the regsvr32 runs leave class entries in the registry, without which ClassesName() would
  // have nothing to compare.
  system_.registers_classes = true;
  InstallAll();
  ExpectOneInstallIn(Earlier(), New());
  // Full paths, sorted, to compare with after a failure; kept const by filling it in a lambda
  // called on the spot.
  const std::vector<std::string> first = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Earlier())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }();
  // Set before the fork, so the child's reinstall and the parent's later one go into the same
  // folder.
  ui_.install_path = New();

  if (c.killed) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      c.spoil(this);
      boxes_.Clear();
      boxes_.QueueAnswer(platform::IDYES);  // reinstall
      // Expected not to return. Status 3 after it marks a kill that did not come, and the parent's
      // demand for SIGKILL then fails.
      InstallAll();
      ::_exit(3);  // never killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Killed: RootPath names one of the two, and the record says which folder is to go.
    const std::string root = RegistryValue(velsearch::kProductKey, "RootPath");
    EXPECT_TRUE(root == Earlier() || root == New()) << root;
  } else {
    c.spoil(this);
    boxes_.Clear();
    boxes_.QueueAnswer(platform::IDYES);  // reinstall
    ::testing::internal::CaptureStderr();
    const std::vector<std::string> said = InstallAll();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(said.empty());
    // A refused menu folder has a message of its own; the other rows end with the general one.
    EXPECT_EQ(said.back(), std::string(c.name) == "MenuFolderRefused"
                               ? "Can not find the Startup Menu"
                               : platform::Utf16ToUtf8(LoadToolString(
                                     StringTable::kSetup, setup_ids::kNotCompleted)))
        << err;
    // Only the row where a user's file keeps the earlier Template folder gets here: RootPath had
    // been written, so the new install stays and the earlier one is recorded for the next run.
    if (c.new_in_force) {
      // The earlier install is recorded for removal, and the next run removes it.
      EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), New());
      EXPECT_EQ(ClassesName(), New());
      EXPECT_EQ(MenuNames(), New());
      EXPECT_EQ(RegistryValue(velsearch::kProductKey, "ReinstallEarlierFolder"), Earlier());
    } else {
      // Undone whole: the earlier install in force as it was, nothing of the new one left.
      ExpectOneInstallIn(Earlier(), New(), !c.menu_lost);
      std::vector<std::string> now;
      for (const auto& e : fs::recursive_directory_iterator(Earlier())) now.push_back(e.path());
      std::sort(now.begin(), now.end());
      EXPECT_EQ(now, first);
      EXPECT_EQ(RegistryValue(velsearch::kProductKey, "ImageKey"), kImageKey);
      // Undoing also clears its own record; left standing, it would send the next run after a
      // folder already gone.
      EXPECT_FALSE(Recorded());
      EXPECT_NE(err.find("setup: the new install in " + New() +
                         " was not completed, so the earlier install in " + Earlier() +
                         " stays in force"),
                std::string::npos) << err;
    }
  }
  c.mend(this);

  if (setup_again) {
    // Setup again, into the new folder once more: the interrupted job is finished first.
    boxes_.Clear();
    boxes_.QueueAnswer(platform::IDYES);  // reinstall
    // The restart question as last box means that the finishing steps succeeded, with whatever the
    // interrupted run had left.
    EXPECT_EQ(InstallAll().back(), "Restart your computer to finish the installation");
    ExpectOneInstallIn(New(), Earlier());
    EXPECT_FALSE(Recorded());
  }
  // Without the second setup this UnInstall meets both folders or their remains, and still has to
  // leave neither.
  EXPECT_EQ(Uninstall().back(), "OK!");
  ExpectNothingLeft();
}

// 18 interruptions with two ways on make 36 tests. Each name joins the row's name to the way
// taken.
INSTANTIATE_TEST_SUITE_P(
    Reinstalls, OneWholeInstallTest,
    ::testing::Combine(::testing::ValuesIn(OneWholeInstallTest::Cases()), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Interruption, bool>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "ThenSetupAgain" : "ThenUnInstall");
    });

}  // namespace
}  // namespace install
