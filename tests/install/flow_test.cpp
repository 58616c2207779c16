#include <gtest/gtest.h>

#include "install/install_layout.h"
#include "install/setup_app.h"
#include "install/setup_checks.h"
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
  bool RunUserInfoDialog(CSetupApp* app) override {
    ++user_info_runs;
    if (!user_info_ok) return false;
    std::string logon, server;
    if (!ReadUserInfo(app->source_folder(), &logon, &server)) return false;
    app->SetUserInfo(logon_name.empty() ? logon : logon_name, server);
    return true;
  }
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
  std::string ProductFolder() const { return StartMenu() + "/E-version-of-Tovask-Dictionary/"; }
  std::string RegistrationLog() const { return tmp_.path() + "/regsvr32.log"; }

  // An install medium as shipped: the programs, the controls, regsvr32 (a recorder here), a
  // template folder, the list of installed files and the client settings with the server's
  // address. 1000 bytes in all.
  void MakeMedium() {
    const std::string regsvr32 = install_test::RecordingRegsvr32(RegistrationLog());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"eTovask", Bytes(120, 2)},      {"UnInstall", Bytes(150, 3)},
        {"libVelDisp.so", Bytes(80, 4)}, {"libVelPlay.so", Bytes(80, 5)},
        {"libVelSearch.so", Bytes(80, 6)}, {"Template/result.xsl", Bytes(30, 7)},
        {"regsvr32", regsvr32}};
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
    const std::string list =
        "[Installed Files]\nFileNum=10\nFileName1=eTovask\nFileName2=UnInstall\n"
        "FileName3=libVelDisp.so\nFileName4=libVelPlay.so\nFileName5=libVelSearch.so\n"
        "FileName6=Template\\result.xsl\nFileName7=Template\nFileName8=regsvr32\n"
        "FileName9=userinfo.ini\nFileName10=filelist.txt\n";
    std::string padded = list + std::string(1000 - total - list.size() - 1, ';') + "\n";
    WriteFile(Medium() + "filelist.txt", padded);
    ini += "SourceFileName9=filelist.txt\nTargetFileName9=filelist.txt\nLANGUAGEPACK=0\n";
    WriteFile(Medium() + "setup.ini", ini);
    WriteFile(Medium() + "userinfo.ini", "[SERVERINFO]\nServerIP=192.0.2.7\n");
  }

  // Runs the idle handler until the program would end; the number of idle calls.
  int RunCopy(CSetupApp* app) {
    int calls = 0;
    while (!app->finished() && calls < 10000) app->OnIdle(calls++);
    return calls;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : boxes_.requests()) out.push_back(platform::Utf16ToUtf8(r.text));
    return out;
  }

  std::string RegistryValue(const char* key, const char* name) {
    platform::RegKey k;
    std::string v;
    if (k.Open(key) != platform::RegStatus::kOk) return "<no key>";
    if (k.QueryString(name, &v) != platform::RegStatus::kOk) return "<no value>";
    return v;
  }

  TempFolder tmp_;
  FakeSystem system_;
  Sandbox sandbox_;
  platform::RecordingMessageSink boxes_;
  ScriptedUi ui_;
};

TEST_F(FlowTest, InstallsFromTheMediumAndUninstallsAgain) {
  {
    CSetupApp app(&ui_, Medium());
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(ui_.window);
    boxes_.QueueAnswer(platform::IDCANCEL);  // no restart
    // 1000 bytes: the last file ends exactly with the 200th chunk, and that idle call finishes.
    EXPECT_EQ(RunCopy(&app), 200);
    EXPECT_FALSE(ui_.window);
    ASSERT_EQ(ui_.positions.size(), 199u);
    EXPECT_EQ(ui_.positions.front(), 1);
    EXPECT_EQ(ui_.positions.back(), 199);
  }
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Restart your computer to finish the installation"}));
  EXPECT_FALSE(system_.Rebooted());
  EXPECT_EQ(system_.changed_to, "/tmp");

  EXPECT_EQ(ReadFile(Install() + "eTovask"), Bytes(120, 2));
  EXPECT_EQ(ReadFile(Install() + "Template/result.xsl"), Bytes(30, 7));
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), Install());
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "Version"), "CLIENT");
  const std::string info = Install() + "userinfo.ini";
  EXPECT_EQ(platform::GetPrivateProfileString(u"USERINFO", u"LogonName", u"", 256, info), u"reading-room");
  EXPECT_EQ(platform::GetPrivateProfileString(u"SERVERINFO", u"ServerIP", u"", 256, info), u"192.0.2.7");
  // The installed regsvr32 registers the installed controls.
  EXPECT_EQ(ReadFile(RegistrationLog()),
            "[/s][" + Install() + "libVelDisp.so]\n[/s][" + Install() + "libVelPlay.so]\n[/s][" +
                Install() + "libVelSearch.so]\n");
  std::vector<std::string> links;
  for (const auto& e : fs::directory_iterator(ProductFolder())) links.push_back(e.path().filename());
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"velnor-etovask-uninstall.desktop",
                                             "velnor-etovask.desktop"}));
  const std::string uninstall_link = ReadFile(ProductFolder() + "velnor-etovask-uninstall.desktop");
  EXPECT_NE(uninstall_link.find("\nName=Uninstall e-Tovask\n"), std::string::npos);
  EXPECT_NE(uninstall_link.find("\nExec=\"" + Install() + "UnInstall\"\n"), std::string::npos);
  EXPECT_NE(uninstall_link.find("\nIcon=" + Install() + "eTovask.png\n"), std::string::npos);

  // Removing it: refused while the main program runs, then done after Yes.
  boxes_.Clear();
  platform::RegKey run;
  run.Create(velsearch::kRunKey);
  run.SetString("reg services", "x");
  {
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
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), "");
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "Version"), "CLIENT");
  EXPECT_EQ(RegistryValue(velsearch::kRunKey, "reg services"), "<no value>");
  const std::string log = ReadFile(RegistrationLog());
  EXPECT_NE(log.find("[/u][/s][" + Install() + "libVelPlay.so]\n[/u][/s][" + Install() +
                     "libVelSearch.so]\n[/u][/s][" + Install() + "libVelDisp.so]\n"),
            std::string::npos);

  // A second run finds nothing registered.
  boxes_.Clear();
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
    for (int i = 0; i < 5; ++i) app.OnIdle(1000 + i);
    return platform::IDCANCEL;
  });
  RunCopy(&app);
  platform::SetMessageSink(previous);
  EXPECT_EQ(boxes, 1);
  const std::string log = ReadFile(RegistrationLog());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(FlowTest, ASecondInstallerEndsSilently) {
  auto first = platform::NamedLock::Hold(kInstallerLockName);
  CSetupApp app(&ui_, Medium());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_TRUE(boxes_.requests().empty());
  EXPECT_EQ(ui_.user_info_runs, 0);
}

TEST_F(FlowTest, TheInstallerHoldsItsNameWhileItRuns) {
  auto app = std::make_unique<CSetupApp>(&ui_, Medium());
  ASSERT_TRUE(app->InitInstance());
  EXPECT_TRUE(platform::NamedLock::Exists(kInstallerLockName));
  app.reset();
  EXPECT_FALSE(platform::NamedLock::Exists(kInstallerLockName));
}

TEST_F(FlowTest, MachineChecksStopBeforeAnyDialog) {
  struct Case {
    uid_t uid;
    int depth, width, height;
    std::string message;  // "" when the checks pass
  };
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
  key.SetString("RootPath", "/srv/Old/");
  struct Case {
    std::vector<int> answers;
    std::vector<std::string> asked;
    bool dialog;
  };
  const std::string q3 = "You want to reinstall e-Tovask Dictionary?", q4 = "Exit?";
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

TEST_F(FlowTest, ABrokenMediumStopsWithFailedToInitialize) {
  fs::remove(Medium() + "libVelPlay.so");
  CSetupApp app(&ui_, Medium());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Failed to initialize"}));
  EXPECT_FALSE(ui_.window);
}

TEST_F(FlowTest, AMediumWithoutServerAddressEndsAtTheFirstDialog) {
  WriteFile(Medium() + "userinfo.ini", "[SERVERINFO]\nServerIP=\n");
  CSetupApp app(&ui_, Medium());
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(ui_.path_runs, 0);
}

TEST_F(FlowTest, AFailedCopyStepEndsWithoutSettings) {
  CSetupApp app(&ui_, Medium());
  ASSERT_TRUE(app.InitInstance());
  for (int i = 0; i < 50; ++i) app.OnIdle(i);
  fs::remove(Medium() + "libVelSearch.so");
  RunCopy(&app);
  EXPECT_TRUE(app.finished());
  EXPECT_FALSE(ui_.window);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Duplicating the file failed"}));
  EXPECT_TRUE(fs::exists(Install() + "eTovask"));  // what was copied stays
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), "<no value>");
  EXPECT_FALSE(fs::exists(Install() + "userinfo.ini"));
  EXPECT_FALSE(fs::exists(RegistrationLog()));
}

TEST_F(FlowTest, NoStartMenuEndsAfterRegisteringBeforeTheSettings) {
  platform::RegKey machine, user;
  machine.Create("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  machine.SetString("Common Start Menu", "");
  user.Create("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  user.SetString("Start Menu", "");
  CSetupApp app(&ui_, Medium());
  ASSERT_TRUE(app.InitInstance());
  RunCopy(&app);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Can not find the Startup Menu"}));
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
  auto server = platform::NamedLock::Hold(kServerEventName);
  EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kCancel);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"E-Tovask is running, please close it first"}));
  EXPECT_TRUE(fs::exists(Install() + "filelist.txt"));
  EXPECT_EQ(RegistryValue(velsearch::kProductKey, "RootPath"), Install());
}

TEST_F(FlowTest, UninstallAddsTheMissingSlashToTheRegisteredFolder) {
  platform::RegKey key;
  key.Create(velsearch::kProductKey);
  key.SetString("RootPath", tmp_.path() + "/My Dict");
  WriteFile(Install() + "filelist.txt", "[Installed Files]\nFileNum=1\nFileName1=filelist.txt\n");
  boxes_.QueueAnswer(platform::IDYES);
  EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kOk);
  EXPECT_FALSE(fs::exists(tmp_.path() + "/My Dict"));
  EXPECT_EQ(Texts().back(), "OK!");
}

}  // namespace
}  // namespace install
