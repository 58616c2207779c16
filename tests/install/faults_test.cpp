// The installer tools against what a hostile or careless machine puts in their way: links
// planted in the install folder, a folder others can write, the medium as its own target, a
// tight umask, a FIFO on the medium, a relative path that only grows too long once absolute, an
// ordinary user running UnInstall, and the file system's root chosen in the folder browser.
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "install/copy_list.h"
#include "install/install_windows.h"
#include "install/product_helpers.h"
#include "install/setup_app.h"
#include "install/setup_checks.h"
#include "install/uninstall_app.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "search/product_registry.h"
#include "tests/install/install_fixture.h"

using namespace install_test;
namespace fs = std::filesystem;

namespace {

// lstat() reports on a link itself rather than on what it leads to. A path that cannot be examined
// yields 07777, which none of the modes expected below equals, so a file that was never made fails
// its comparison.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t{07777};
}

// Steps a prepared copier to its end; the last result.
int CopyAll(install::CFileCopier* copier) {
  int result = install::CFileCopier::kStepMore;
  // The bound ends a copier that never reports an end; the result is then still kStepMore, which
  // neither kStepDone nor kStepFailed equals, so the caller's check fails instead of hanging.
  for (int i = 0; i < 100000 && result == install::CFileCopier::kStepMore; ++i) result = copier->Step();
  return result;
}

}  // namespace

class InstallFaultsTest : public QObject {
  Q_OBJECT

 public:
  // One case: what it does and checks, given the fixture.
  using Case = std::function<void(InstallFaultsTest*)>;

 private:
  // Made new by init() and dropped by cleanup(), which Qt Test calls around each data row, so one
  // case's links, modes and registry do not reach the next.
  std::unique_ptr<TestBed> bed_;

 public:
  std::string root() const { return bed_->tmp.path(); }
  std::string medium() const { return root() + "/medium/"; }
  std::string target() const { return root() + "/target/"; }
  std::string outside() const { return root() + "/outside/"; }
  FakeSystem& system() { return bed_->system; }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : bed_->boxes.requests()) out.push_back(platform::Utf16ToUtf8(r.text));
    return out;
  }
  // A medium listing folder "sub" and the files sub/a.bin (2000 bytes) and b.bin.
  void MakeMedium() {
    WriteFile(medium() + "sub/a.bin", Bytes(2000, 1));
    WriteFile(medium() + "b.bin", Bytes(500, 2));
    WriteFile(medium() + "setup.ini",
              "[CLIENT]\nFileNum=3\nSourceFileName1=sub\nTargetFileName1=sub\n"
              "SourceFileName2=sub/a.bin\nTargetFileName2=sub/a.bin\n"
              "SourceFileName3=b.bin\nTargetFileName3=b.bin\nLANGUAGEPACK=0\n");
  }

  static const std::vector<std::pair<const char*, Case>>& Cases();

 private slots:
  void init() {
    bed_ = std::make_unique<TestBed>();
    fs::create_directories(outside());
    // The same name as sub/a.bin on the medium: once sub in the install folder leads to outside(),
    // a copy or removal that follows the link hits this very file.
    WriteFile(outside() + "a.bin", "precious");
    MakeMedium();
  }
  void cleanup() { bed_.reset(); }

  void mendedFaults_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < Cases().size(); ++i) {
      // Only the position in Cases() goes into the data table; mendedFaults() fetches it and calls
      // the function found there.
      QTest::newRow(Cases()[i].first) << static_cast<int>(i);
    }
  }
  void mendedFaults() {
    QFETCH(int, index);
    // A failing QVERIFY or QCOMPARE returns from the case's lambda only, not from this function,
    // so a case must be the last thing done here.
    Cases()[static_cast<size_t>(index)].second(this);
  }
};

const std::vector<std::pair<const char*, InstallFaultsTest::Case>>& InstallFaultsTest::Cases() {
  static const std::vector<std::pair<const char*, Case>> cases = {
      {"a folder inside the install folder turns into a link during the copy",
       [](InstallFaultsTest* t) {
         install::CFileCopier copier;
         QVERIFY(copier.InitByRole(t->medium(), t->target(), 200, install::kRoleClient));
         // The first step comes before the swap, so the link appears under a copier that has
         // already accepted the folder; the later steps have to look at it again.
         QCOMPARE(copier.Step(), int(install::CFileCopier::kStepMore));
         fs::remove_all(t->target() + "sub");
         fs::create_symlink(t->outside(), t->target() + "sub");
         QCOMPARE(CopyAll(&copier), int(install::CFileCopier::kStepFailed));
         QCOMPARE(ReadFile(t->outside() + "a.bin"), std::string("precious"));
         QVERIFY(!fs::exists(t->outside() + ".a.bin.part"));
       }},
      {"a folder inside the install folder is a link when the list is built",
       [](InstallFaultsTest* t) {
         // The mode is set by hand because a umask of 002 would leave 0775, and a folder others
         // can write is refused for that alone; here the link has to be the only reason.
         fs::create_directories(t->target());
         ::chmod(t->target().c_str(), 0755);
         fs::create_symlink(t->outside(), t->target() + "sub");
         install::CFileCopier copier;
         QVERIFY(!copier.InitByRole(t->medium(), t->target(), 200, install::kRoleClient));
         QCOMPARE(ReadFile(t->outside() + "a.bin"), std::string("precious"));
       }},
      {"UnInstall's list names files behind a link inside the install folder",
       [](InstallFaultsTest* t) {
         fs::create_directories(t->target());
         fs::create_symlink(t->outside(), t->target() + "sub");
         WriteFile(t->target() + "filelist.txt",
                   "[Installed Files]\nFileNum=3\nFileName1=sub/a.bin\nFileName2=sub\n"
                   "FileName3=filelist.txt\n");
         // An entry that fails does not make the call return false: it is told in the box checked
         // below, and the list stays on disk.
         QVERIFY(install::DeleteInstalledFiles(t->target(), "filelist.txt"));
         QCOMPARE(ReadFile(t->outside() + "a.bin"), std::string("precious"));
         QVERIFY(!fs::exists(t->target() + "sub"));  // the link itself went, as a file would
         // The list stays for a second run, since an entry failed; so does the folder.
         QVERIFY(fs::exists(t->target() + "filelist.txt"));
         std::string folder = t->target();
         folder.pop_back();
         QCOMPARE(t->Texts(), std::vector<std::string>{"Failed to delete file \"" + t->target() +
                                                       "sub/a.bin\"\r\nFailed to delete directory  \"" +
                                                       folder + "\"\r\n"});
       }},
      {"an existing install folder that others can write", [](InstallFaultsTest* t) {
         fs::create_directories(t->target());
         ::chmod(t->target().c_str(), 0777);
         // The same copier is initialised twice: the refusal must leave nothing behind in the
         // folder or in the object, so that 0755 alone turns it into a success.
         install::CFileCopier copier;
         QVERIFY(!copier.InitByRole(t->medium(), t->target(), 200, install::kRoleClient));
         QVERIFY(!fs::exists(t->target() + "sub"));
         ::chmod(t->target().c_str(), 0755);
         QVERIFY(copier.InitByRole(t->medium(), t->target(), 200, install::kRoleClient));
       }},
      {"the medium's own folder as the install folder", [](InstallFaultsTest* t) {
         ::chmod(t->medium().c_str(), 0755);
         install::CFileCopier copier;
         QVERIFY(!copier.InitByRole(t->medium(), t->medium(), 200, install::kRoleClient));
         QCOMPARE(ReadFile(t->medium() + "sub/a.bin"), Bytes(2000, 1));
         QCOMPARE(ReadFile(t->medium() + "b.bin"), Bytes(500, 2));
       }},
      {"a umask of 077", [](InstallFaultsTest* t) {
         // The umask belongs to the whole process. The results are kept in variables and checked
         // after it is put back, since a failing check returns at once and would leave 077 in
         // force for the rows that follow.
         const mode_t old = ::umask(077);
         install::CFileCopier copier;
         const bool init = copier.InitByRole(t->medium(), t->target(), 200, install::kRoleClient);
         ::chmod((t->medium() + "b.bin").c_str(), 0700);  // a program on the medium
         const int result = init ? CopyAll(&copier) : -1;
         const bool info = install::WriteUserInfo(t->target(), "librarian", "192.0.2.7");
         const bool root_path = velsearch::OpenProductKey() && velsearch::WriteRootPath(t->target());
         ::umask(old);
         QVERIFY(init && info && root_path);
         QCOMPARE(result, int(install::CFileCopier::kStepDone));
         QCOMPARE(ModeOf(t->target()), mode_t{0755});
         QCOMPARE(ModeOf(t->target() + "sub"), mode_t{0755});
         QCOMPARE(ModeOf(t->target() + "sub/a.bin"), mode_t{0644});
         // The owner's execute bit on the medium decides: b.bin with 0700 there is installed as
         // 0755, a.bin without it as 0644, whatever the umask takes away.
         QCOMPARE(ModeOf(t->target() + "b.bin"), mode_t{0755});
         QCOMPARE(ModeOf(t->target() + "userinfo.ini"), mode_t{0644});
         // Every level of the product key and its values, down from the store's root.
         std::string folder = t->root() + "/registry";
         for (const char* level : {"HKEY_LOCAL_MACHINE", "SOFTWARE", "Velnor", "e-Tovask Dict"}) {
           folder += std::string("/") + level;
           QCOMPARE(ModeOf(folder), mode_t{0755});
         }
         for (const auto& e : fs::directory_iterator(folder)) {
           if (e.is_regular_file()) QCOMPARE(ModeOf(e.path().string()), mode_t{0644});
         }
       }},
      {"a FIFO on the medium", [](InstallFaultsTest* t) {
         fs::remove(t->medium() + "b.bin");
         QCOMPARE(::mkfifo((t->medium() + "b.bin").c_str(), 0644), 0);
         install::CFileCopier copier;  // a blocking open would never return
         QVERIFY(!copier.InitByRole(t->medium(), t->target(), 200, install::kRoleClient));
       }},
      {"a relative path that is too long only once absolute", [](InstallFaultsTest* t) {
         std::string deep = t->root();
         while (deep.size() < 200) deep += "/deeper";
         fs::create_directories(deep);
         const fs::path before = fs::current_path();
         fs::current_path(deep);
         install::CSetupApp app(nullptr, t->medium());
         install::CInstallPathDlg dlg(&app);
         dlg.OnInitDialog();
         dlg.show();
         // deep has at least 200 characters, so the 100 of the relative name become at least 301
         // with the slash between them. CheckInstallPath() accepts the short form, which shows
         // that the box comes from the path made absolute.
         const std::string relative(100, 'd');
         QVERIFY(install::CheckInstallPath(relative) == 0);
         dlg.path_edit()->setText(QString::fromStdString(relative));
         QTest::keyClick(&dlg, Qt::Key_Return);
         fs::current_path(before);
         QCOMPARE(t->Texts(), std::vector<std::string>{"Improper file path"});
         // The Return key did not close the dialog: it is still on screen and its result is still
         // Rejected, the value a dialog starts with.
         QVERIFY(dlg.isVisible());
         QCOMPARE(dlg.result(), int(QDialog::Rejected));
       }},
      {"UnInstall run by an ordinary user", [](InstallFaultsTest* t) {
         platform::RegKey key;
         key.Create(velsearch::kProductKey);
         key.SetString("RootPath", t->target());
         WriteFile(t->target() + "filelist.txt",
                   "[Installed Files]\nFileNum=1\nFileName1=filelist.txt\n");
         // Everything else is ready for a removal, the registered folder and its list, so the uid
         // alone stops it.
         t->system().uid = 1000;
         QCOMPARE(install::CUninstallDlg().OnInitDialog(), install::CUninstallDlg::kCancel);
         QCOMPARE(t->Texts(), std::vector<std::string>{
                                  "You can't uninstall this software without administrator privileges!"});
         QVERIFY(t->system().runs.empty());
         QVERIFY(fs::exists(t->target() + "filelist.txt"));
       }},
      {"the root chosen in the folder browser", [](InstallFaultsTest* t) {
         install::CSetupApp app(nullptr, t->medium());
         install::CInstallPathDlg dlg(&app);
         dlg.OnInitDialog();
         dlg.SetFolderBrowser([](QWidget*) { return std::string("/"); });
         QTest::mouseClick(dlg.browse_button(), Qt::LeftButton);
         // The product's folder is added to the chosen one with one slash between them: a root
         // that already ends in a slash must not give //TovaskDict/.
         QCOMPARE(dlg.path_edit()->text(), QStringLiteral("/TovaskDict/"));
       }},
  };
  return cases;
}

// Makes the application object the dialogs need and runs the slots. The .moc included after it
// holds the meta-object code of the class, which Q_OBJECT in a .cpp file needs to link.
QTEST_MAIN(InstallFaultsTest)
#include "faults_test.moc"
