// setup and UnInstall while another user holds flock(LOCK_EX) on what of the registry store and
// the lock folder they can open: both run through in their usual time. The holder is a real
// process of another user when the tests run as root (else of the test's own user, who then
// leaves the store's private writers' lock alone, as its owner may hold it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "install/install_layout.h"
#include "install/installer_lock.h"
#include "install/setup_app.h"
#include "install/setup_checks.h"
#include "install/uninstall_app.h"
#include "platform/messages.h"
#include "platform/named_lock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "search/product_registry.h"
#include "tests/install/install_fixture.h"
#include "tests/platform/lock_holder.h"

namespace install {
namespace {

using install_test::Bytes;
using install_test::WriteFile;
namespace fs = std::filesystem;

// The windows, answered at once with the medium's settings.
class AcceptingUi : public SetupUi {
 public:
  bool RunUserInfoDialog(CSetupApp* app) override {
    std::string logon, server;
    if (!ReadUserInfo(app->medium(), &logon, &server)) return false;
    app->SetUserInfo(logon, server);
    return true;
  }
  bool RunInstallPathDialog(CSetupApp*, std::string* path) override {
    *path = install_path;
    return true;
  }
  bool CreateProgressWindow(CSetupApp*) override { return true; }
  void SetProgress(int) override {}
  void DestroyProgressWindow() override {}
  std::string install_path;
};

constexpr char kClass[] = "{5E7A0C1D-0000-4000-8000-00000000E701}";

class HeldLocksTest : public ::testing::Test {
 protected:
  HeldLocksTest() {
    // Another user must be able to reach the store and the lock folder, as on a real machine.
    ::chmod(bed_.tmp.path().c_str(), 0755);
    platform::RegKey key;
    key.Create(velsearch::kProductKey);  // first, so the folders are spelt as the test holds them
    key.Create("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    key.SetString("Common Start Menu", bed_.tmp.path() + "/menu");
    // A class some earlier install of the same folder left registered; UnInstall removes it.
    key.Create(std::string("HKCR\\CLSID\\") + kClass + "\\InprocServer32");
    key.SetString("", Install() + "libVelPlay.so");
    ui_.install_path = Install();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"eTovask", Bytes(120, 2)}, {"UnInstall", Bytes(150, 3)}, {"libVelPlay.so", Bytes(80, 5)},
        {"regsvr32", install_test::RecordingRegsvr32(Log())}};
    std::string setup_ini = "[CLIENT]\nFileNum=" + std::to_string(files.size() + 1) + "\n";
    std::string list = "[Installed Files]\nFileNum=" + std::to_string(files.size() + 2) + "\n";
    int n = 1;
    for (const auto& [name, data] : files) {
      WriteFile(Medium() + name, data);
      setup_ini += "SourceFileName" + std::to_string(n) + "=" + name + "\nTargetFileName" +
                   std::to_string(n) + "=" + name + "\n";
      list += "FileName" + std::to_string(n) + "=" + name + "\n";
      ++n;
    }
    ::chmod((Medium() + "regsvr32").c_str(), 0755);
    setup_ini += "SourceFileName" + std::to_string(n) + "=filelist.txt\nTargetFileName" +
                 std::to_string(n) + "=filelist.txt\nLANGUAGEPACK=0\n";
    list += "FileName" + std::to_string(n) + "=userinfo.ini\nFileName" + std::to_string(n + 1) +
            "=filelist.txt\n";
    WriteFile(Medium() + "setup.ini", setup_ini);
    WriteFile(Medium() + "filelist.txt", list);
    WriteFile(Medium() + "userinfo.ini", "[SERVERINFO]\nServerIP=192.0.2.7\n");
    WriteFile(Medium() + "image.key", "Key of the pages\n");
  }

  std::string Medium() const { return bed_.tmp.path() + "/medium/"; }
  std::string Install() const { return bed_.tmp.path() + "/My Dict/"; }
  std::string Log() const { return bed_.tmp.path() + "/regsvr32.log"; }
  std::string Store() const { return bed_.tmp.path() + "/registry"; }
  std::string Hklm() const { return Store() + "/HKEY_LOCAL_MACHINE"; }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : bed_.boxes.requests()) out.push_back(platform::Utf16ToUtf8(r.text));
    return out;
  }
  std::string Value(const std::string& key, const char* name) {
    platform::RegKey k;
    std::string v;
    if (k.Open(key) != platform::RegStatus::kOk) return "<no key>";
    if (k.QueryString(name, &v) != platform::RegStatus::kOk) return "<no value>";
    return v;
  }

  install_test::TestBed bed_;
  AcceptingUi ui_;
};

TEST_F(HeldLocksTest, SetupAndUninstallNeverWaitForWhoeverHoldsTheStore) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> paths;
  };
  const Case cases[] = {
      {"the product key's folder",
       [&] { return std::vector<std::string>{Hklm() + "/SOFTWARE/Velnor/e-Tovask Dict"}; }},
      {"the CLSID folder",
       [&] { return std::vector<std::string>{Hklm() + "/SOFTWARE/Classes/CLSID"}; }},
      {"a class's folder",
       [&] { return std::vector<std::string>{Hklm() + "/SOFTWARE/Classes/CLSID/" + kClass}; }},
      {"the store's root", [&] { return std::vector<std::string>{Store()}; }},
      {"everything it can open", [&] {
         std::vector<std::string> all = lock_test::EverythingIn(Store());
         if (!lock_test::RunningAsRoot()) std::erase(all, Store() + "/.writers.lock");
         std::vector<std::string> locks = lock_test::EverythingIn(bed_.tmp.path() + "/locks");
         if (!lock_test::RunningAsRoot()) std::erase(locks, InstallerLock::Path());
         all.insert(all.end(), locks.begin(), locks.end());
         return all;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      lock_test::LockHolder holder(c.paths());
      ASSERT_TRUE(holder.started());
      EXPECT_GT(holder.held_count(), 0u);
      CSetupApp app(&ui_, Medium());
      ASSERT_TRUE(app.InitInstance());
      bed_.boxes.QueueAnswer(platform::IDCANCEL);  // no restart
      for (int calls = 0; !app.finished() && calls < 10000;) app.OnIdle(calls++);
      EXPECT_TRUE(holder.outlasted()) << "setup waited for the holder";
    }
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Restart your computer to finish the installation"}));
    EXPECT_EQ(Value(velsearch::kProductKey, "RootPath"), Install());
    EXPECT_EQ(Value(velsearch::kProductKey, "Version"), "CLIENT");
    EXPECT_TRUE(fs::exists(bed_.tmp.path() + "/menu/E-version-of-Tovask-Dictionary"));
    EXPECT_NE(install_test::ReadFile(Log()).find("[/s][" + Install() + "libVelPlay.so]"),
              std::string::npos);
    bed_.boxes.Clear();
    {
      lock_test::LockHolder holder(c.paths());
      ASSERT_TRUE(holder.started());
      bed_.boxes.QueueAnswer(platform::IDYES);
      EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kOk);
      EXPECT_TRUE(holder.outlasted()) << "UnInstall waited for the holder";
    }
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Do you really want to uninstall e-Tovask?", "OK!"}));
    EXPECT_EQ(Value(velsearch::kProductKey, "RootPath"), "");
    EXPECT_EQ(Value(std::string("HKCR\\CLSID\\") + kClass, ""), "<no key>");
    EXPECT_FALSE(fs::exists(Install()));
    EXPECT_FALSE(fs::exists(bed_.tmp.path() + "/menu/E-version-of-Tovask-Dictionary"));
    bed_.boxes.Clear();
    // The next case starts with the class registered again.
    platform::RegKey key;
    key.Create(std::string("HKCR\\CLSID\\") + kClass + "\\InprocServer32");
    key.SetString("", Install() + "libVelPlay.so");
  }
}

// A store root others may write (where anyone could have planted its writers' lock) is not
// written: setup ends at once, held or not, without recording an install, and says so.
TEST_F(HeldLocksTest, SetupEndsAtOnceOnAStoreOthersMayWrite) {
  ASSERT_EQ(::chmod(Store().c_str(), 01777), 0);
  lock_test::LockHolder holder(lock_test::EverythingIn(Store()));
  ASSERT_TRUE(holder.started());
  CSetupApp app(&ui_, Medium());
  if (app.InitInstance()) {
    bed_.boxes.QueueAnswer(platform::IDCANCEL);
    for (int calls = 0; !app.finished() && calls < 10000;) app.OnIdle(calls++);
    EXPECT_TRUE(app.finished());
  }
  EXPECT_TRUE(holder.outlasted()) << "setup waited for the holder";
  EXPECT_NE(platform::LastRegistryProblem().find(Store() + ": can be written by other users"),
            std::string::npos)
      << platform::LastRegistryProblem();
  EXPECT_EQ(Value(velsearch::kProductKey, "RootPath"), "<no value>");
  EXPECT_FALSE(Texts().empty());
  for (const std::string& said : Texts()) {
    EXPECT_EQ(said.find("Restart your computer"), std::string::npos) << said;
  }
}

// A user holds the program's lock file exclusively; another starts the program, which goes on
// without waiting. UnInstall sees a running program either way and changes nothing.
TEST_F(HeldLocksTest, UninstallSeesTheProgramThatWentOnPastAnExclusiveHolder) {
  const std::string file = platform::LockFilePath(kMainProgramLockName);
  WriteFile(file, "");
  if (lock_test::RunningAsRoot()) {
    ASSERT_EQ(::chown(file.c_str(), lock_test::kNobody, lock_test::kNogroup), 0);
  }
  platform::RegKey key;
  key.Create(velsearch::kProductKey);
  key.SetString("RootPath", Install());
  WriteFile(Install() + "filelist.txt", "[Installed Files]\nFileNum=1\nFileName1=filelist.txt\n");
  lock_test::LockHolder holder({file});
  ASSERT_TRUE(holder.holds(0));
  auto program = platform::NamedLock::Hold(kMainProgramLockName);
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(holder.outlasted()) << "the program waited for the holder";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "while the user holds the file" : "after the user let go");
    if (round == 1) {
      holder.Release();
      for (int i = 0; i < 2000 && !program->holding(); ++i) ::usleep(5000);
      ASSERT_TRUE(program->holding());
    }
    bed_.boxes.Clear();
    EXPECT_EQ(CUninstallDlg().OnInitDialog(), CUninstallDlg::kCancel);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"E-Tovask is running, please close it first"}));
    EXPECT_TRUE(fs::exists(Install() + "filelist.txt"));
    EXPECT_EQ(Value(velsearch::kProductKey, "RootPath"), Install());
  }
}

}  // namespace
}  // namespace install
