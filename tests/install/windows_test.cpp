/*
 * Drives the installer's dialogs and progress window with simulated keys and clicks, and checks
 * positions, colours, texts and message boxes against fixed values. Every test starts from its own
 * temporary folder, pretend machine, message recorder and application object, so a test may
 * rewrite the medium or the registry store without touching the next. Most tests build one window
 * directly on that application object. One runs a complete install through the real windows, with
 * timers playing the user and the idle loop, and then uninstalls what it installed.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include "install/install_art.h"
#include "install/install_windows.h"
#include "install/qt_setup_ui.h"
#include "install/setup_app.h"
#include "install/uninstall_app.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "search/product_registry.h"
#include "tests/install/install_fixture.h"

using install_test::FakeSystem;
using install_test::Sandbox;
using install_test::TempFolder;
using install_test::WriteFile;

namespace {

const QColor kField(214, 233, 241);
// qRgb sets alpha to 255, so this compares equal to what QImage::pixel gives for an opaque cyan
// pixel.
const QRgb kCyan = qRgb(0, 255, 255);

// Keeps the order in which the boxes appeared, so comparing the whole list also proves that no
// further box was shown.
std::vector<std::string> Texts(const platform::RecordingMessageSink& boxes) {
  std::vector<std::string> out;
  for (const auto& r : boxes.requests()) out.push_back(platform::Utf16ToUtf8(r.text));
  return out;
}

// Saves what a window shows when a folder for pictures is given (for looking at the windows).
void Keep(QWidget* w, const char* name) {
  // The result of save is dropped: a folder that can't be written loses the picture but doesn't
  // fail the test.
  const QByteArray dir = qgetenv("ETOVASK_SCREENSHOT_DIR");
  if (!dir.isEmpty()) w->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

}  // namespace

// Qt Test calls init() before and cleanup() after each of the other private slots. The members
// stand in order of dependence: the sandbox needs the folder's path and the machine, and the
// application works within all of them.
class InstallWindowsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempFolder> tmp_;
  std::unique_ptr<FakeSystem> system_;
  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<platform::RecordingMessageSink> boxes_;
  std::unique_ptr<install::CSetupApp> app_;

  // Ends in a slash, so file names are appended directly.
  std::string medium() const { return tmp_->path() + "/medium/"; }

 private slots:
  // The sandbox must exist before the application, because it points the registry store into the
  // temporary folder and installs the pretend machine. The application gets no user interface
  // here, since these tests create the dialogs themselves.
  void init() {
    tmp_ = std::make_unique<TempFolder>();
    system_ = std::make_unique<FakeSystem>();
    sandbox_ = std::make_unique<Sandbox>(tmp_->path(), system_.get());
    boxes_ = std::make_unique<platform::RecordingMessageSink>();
    WriteFile(medium() + "userinfo.ini", "[SERVERINFO]\nServerIP=192.0.2.7\n");
    app_ = std::make_unique<install::CSetupApp>(nullptr, medium());
    // As InitInstance does before the first dialog.
    QVERIFY(app_->OpenMedium());
  }
  // Runs in reverse order of init(), also after a failed check. The sandbox withdraws its pointer
  // to the machine before the machine is deleted, and the folder goes last because the registry
  // store and the medium lie in it.
  void cleanup() {
    app_.reset();
    boxes_.reset();
    sandbox_.reset();
    system_.reset();
    tmp_.reset();
  }

  // The expected address comes from the userinfo.ini that init() writes, and the logon name from
  // FakeSystem's default computer name.
  void userInfoShowsTheMediumsServerAndTheMachinesName() {
    install::CUserInfoDlg dlg(app_.get());
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    QCOMPARE(dlg.size(), QSize(576, 344));
    QCOMPARE(dlg.server_edit()->geometry(), QRect(417, 154, 106, 21));
    QCOMPARE(dlg.logon_edit()->geometry(), QRect(417, 212, 106, 21));
    QCOMPARE(dlg.ok_button()->geometry(), QRect(366, 279, 66, 23));
    QCOMPARE(dlg.exit_button()->geometry(), QRect(445, 279, 66, 23));
    QCOMPARE(dlg.server_edit()->text(), QStringLiteral("192.0.2.7"));
    QVERIFY(!dlg.server_edit()->isEnabled());
    QVERIFY(dlg.server_edit()->isReadOnly());
    QCOMPARE(dlg.logon_edit()->text(), QStringLiteral("reading-room"));
    QCOMPARE(dlg.logon_edit()->back_color(), kField);
    // The disabled field keeps its colour instead of greying out.
    QCOMPARE(dlg.server_edit()->palette().color(QPalette::Disabled, QPalette::Base), kField);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("E-version of Tovask Dictionary"));
    Keep(&dlg, "user_info");
  }

  // The section stays but its ServerIP entry is gone. The file is replaced after init() has opened
  // the medium, so the address has to be read when the dialog starts for this to fail.
  void userInfoWithoutServerAddressEndsWithMessage29() {
    WriteFile(medium() + "userinfo.ini", "[SERVERINFO]\n");
    install::CUserInfoDlg dlg(app_.get());
    QVERIFY(!dlg.OnInitDialog());
    QCOMPARE(Texts(*boxes_), std::vector<std::string>{"安裝程序讀取用戶信息文件失敗"});
  }

  void userInfoNeedsALogonNameAndEnterRunsOk() {
    install::CUserInfoDlg dlg(app_.get());
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    dlg.logon_edit()->clear();
    // The key goes to the dialog, not to a button, so this covers Enter as a way to OK; the later
    // click covers the button itself.
    QTest::keyClick(&dlg, Qt::Key_Return);
    QCOMPARE(Texts(*boxes_), std::vector<std::string>{"Please input the users name"});
    QVERIFY(dlg.isVisible());
    dlg.logon_edit()->setText(QStringLiteral("librarian"));
    QTest::mouseClick(dlg.ok_button(), Qt::LeftButton);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(app_->logon_name(), std::string("librarian"));
    QCOMPARE(app_->server_ip(), std::string("192.0.2.7"));
  }

  void escapeAsksAndCloseCommandsAreIgnored() {
    install::CUserInfoDlg dlg(app_.get());
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    // close() returns false when the window refuses to close.
    QVERIFY(!dlg.close());  // Alt+F4
    QTest::keyClick(&dlg, Qt::Key_F4);
    QTest::keyClick(&dlg, Qt::Key_Pause, Qt::ControlModifier);
    QVERIFY(dlg.isVisible());
    boxes_->QueueAnswer(platform::IDNO);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
    boxes_->QueueAnswer(platform::IDYES);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // Exactly two questions, one per Escape: the refused close, F4 and Ctrl+Pause asked nothing.
    QCOMPARE(Texts(*boxes_), (std::vector<std::string>{"Exit?", "Exit?"}));
    QVERIFY(app_->logon_name().empty());
  }

  void installPathProposesThePreviousFolderOrTheDefault() {
    {
      install::CInstallPathDlg dlg(app_.get());
      dlg.OnInitDialog();
      QCOMPARE(dlg.path_edit()->text(), QStringLiteral("/opt/TovaskDict"));
      QCOMPARE(dlg.path_edit()->geometry(), QRect(32, 205, 228, 20));
      QCOMPARE(dlg.browse_button()->geometry(), QRect(266, 205, 46, 21));
      QCOMPARE(dlg.ok_button()->geometry(), QRect(366, 278, 66, 23));
      dlg.show();
      Keep(&dlg, "install_path");
      QTest::mouseClick(dlg.ok_button(), Qt::LeftButton);
      QCOMPARE(dlg.result(), int(QDialog::Accepted));
      // The dialog shows the default without a final slash, but OK hands back the path with one.
      QCOMPARE(dlg.path(), std::string("/opt/TovaskDict/"));
    }
    platform::RegKey key;
    key.Create(velsearch::kProductKey);
    key.SetString("RootPath", "/srv/Dict/");
    // app_ was set up before RootPath was written, so a dialog made on it still proposes the
    // default. Seeing the stored folder takes a new application object.
    install::CInstallPathDlg probe(app_.get());
    QCOMPARE(probe.path(), std::string("/opt/TovaskDict"));
    // The application reads RootPath at start; the dialog shows what it found.
    struct StopUi : install::SetupUi {
      // The path dialog is built inside the first dialog's callback because RootPath has been read
      // by then. Returning false makes InitInstance stop there and return false, so the remaining
      // methods only satisfy the interface.
      std::string shown;
      bool RunUserInfoDialog(install::CSetupApp* app) override {
        install::CInstallPathDlg dlg(app);
        dlg.OnInitDialog();
        shown = dlg.path_edit()->text().toStdString();
        return false;
      }
      bool RunInstallPathDialog(install::CSetupApp*, std::string*) override { return false; }
      bool CreateProgressWindow(install::CSetupApp*) override { return false; }
      void SetProgress(int) override {}
      void DestroyProgressWindow() override {}
    } ui;
    boxes_->Clear();
    boxes_->QueueAnswer(platform::IDYES);
    // setup examines what the medium lists before the first dialog; this one lists nothing.
    WriteFile(medium() + "setup.ini", "[CLIENT]\nFileNum=0\nLANGUAGEPACK=0\n");
    install::CSetupApp app(&ui, medium());
    QVERIFY(!app.InitInstance());
    // The stored folder is shown as it was written, final slash included.
    QCOMPARE(ui.shown, std::string("/srv/Dict/"));
  }

  // The first three cases have 500 MB free, so only the path can be the reason for refusal. The
  // last has a good path and too little space.
  void installPathRefusesBadPathsAndTooLittleSpace() {
    install::CInstallPathDlg dlg(app_.get());
    dlg.OnInitDialog();
    dlg.show();
    const struct {
      const char* path;
      uint64_t free_mb;
      const char* message;
    } cases[] = {
        {"", 500, "Please input the correct installation path"},
        {"/opt/a:b:c", 500, "Improper file path"},
        {"/opt/字典", 500, "Improper file path"},
        {"/opt/TovaskDict", 99, "Free space on this disk is scarce!"},
    };
    for (const auto& c : cases) {
      boxes_->Clear();
      // Shifting by 20 turns megabytes into bytes: 99 becomes 103809024, which is refused, while
      // 100 becomes 104857600 and is accepted below. The limit is therefore inclusive.
      system_->free_bytes = c.free_mb << 20;
      dlg.path_edit()->setText(QString::fromUtf8(c.path));
      QTest::keyClick(&dlg, Qt::Key_Return);
      QCOMPARE(Texts(*boxes_), std::vector<std::string>{c.message});
      QVERIFY(dlg.isVisible());
    }
    system_->free_bytes = uint64_t{100} << 20;
    // A space within the path is allowed.
    dlg.path_edit()->setText(QStringLiteral("/opt/Program Files/TovaskDict"));
    QTest::keyClick(&dlg, Qt::Key_Return);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.path(), std::string("/opt/Program Files/TovaskDict/"));
  }

  void browsingPutsTheProductFolderUnderTheChoice() {
    install::CInstallPathDlg dlg(app_.get());
    dlg.OnInitDialog();
    std::string answer = "/srv/apps";
    // The lambda holds answer by reference, so assigning to it later decides what the next click
    // on Browse returns.
    dlg.SetFolderBrowser([&](QWidget*) { return answer; });
    QTest::mouseClick(dlg.browse_button(), Qt::LeftButton);
    QCOMPARE(dlg.path_edit()->text(), QStringLiteral("/srv/apps/TovaskDict/"));
    // An empty answer leaves the edit field as it was.
    answer = "";  // cancelled
    QTest::mouseClick(dlg.browse_button(), Qt::LeftButton);
    QCOMPARE(dlg.path_edit()->text(), QStringLiteral("/srv/apps/TovaskDict/"));
    // The slash must not be doubled: "/srv/apps" gains "/TovaskDict/", while "/" gains only
    // "TovaskDict/".
    answer = "/";  // the root, as a drive's root gives a folder on that drive
    QTest::mouseClick(dlg.browse_button(), Qt::LeftButton);
    QCOMPARE(dlg.path_edit()->text(), QStringLiteral("/TovaskDict/"));
  }

  // The full bar covers x 76 to 723, which is 648 pixels, and y 447 to 458. Progress counts to
  // 200, so 100 gives 648 * 100 / 200 = 324 pixels and the last cyan column is 76 + 324 - 1 = 399.
  void progressBarGrowsInTheFrameAndNeverShrinks() {
    install::CInstallProgressWnd wnd(app_.get(), nullptr);
    QCOMPARE(wnd.size(), QSize(800, 600));
    wnd.SetProgress(100);
    QImage shot = wnd.grab().toImage();
    QCOMPARE(shot.pixel(76, 447), kCyan);
    QCOMPARE(shot.pixel(399, 458), kCyan);
    QVERIFY(shot.pixel(400, 452) != kCyan);
    QVERIFY(shot.pixel(76, 446) != kCyan);
    QVERIFY(shot.pixel(76, 459) != kCyan);
    wnd.SetProgress(200);
    shot = wnd.grab().toImage();
    QCOMPARE(shot.pixel(723, 452), kCyan);
    QVERIFY(shot.pixel(724, 452) != kCyan);
    Keep(&wnd, "progress");
    // Drawn afresh, 50 would be 162 pixels and end at x 237; cyan at x 600 shows that the longer
    // bar stays.
    wnd.SetProgress(50);
    shot = wnd.grab().toImage();
    QCOMPARE(shot.pixel(600, 452), kCyan);
    // Steps past 200 (a small total that 200 does not divide) keep the bar inside its frame.
    wnd.SetProgress(203);
    shot = wnd.grab().toImage();
    QCOMPARE(shot.pixel(723, 452), kCyan);
    QVERIFY(shot.pixel(724, 452) != kCyan);
    QVERIFY(shot.pixel(726, 452) != kCyan);
  }

  // The callback is how the window reports its end. Answering No must leave both it and the
  // application's finished state untouched; Yes must trigger both.
  void progressEscapeWithYesEndsTheInstall() {
    bool closed = false;
    install::CInstallProgressWnd wnd(app_.get(), [&] { closed = true; });
    wnd.show();
    QTest::keyClick(&wnd, Qt::Key_Return);  // ignored here
    QVERIFY(!wnd.close());
    boxes_->QueueAnswer(platform::IDNO);
    QTest::keyClick(&wnd, Qt::Key_Escape);
    QVERIFY(wnd.isVisible() && !closed);
    boxes_->QueueAnswer(platform::IDYES);
    QTest::keyClick(&wnd, Qt::Key_Escape);
    QVERIFY(closed);
    QVERIFY(app_->finished());
  }

  // The whole install through the real windows, driven as a user would, then the uninstall.
  void installsThroughTheWindowsAndUninstalls() {
    // This string shares its name with the namespace, but lookup before :: ignores variables, so
    // install::QtSetupUi and the like still resolve. The final slash matches the form in which
    // RootPath is stored and compared below.
    const std::string install = tmp_->path() + "/Dict/";
    const std::string menu = tmp_->path() + "/menu";
    // Sends the start menu entries into the temporary folder, where the test can look for them and
    // where they vanish with it.
    platform::RegKey folders;
    folders.Create("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    folders.SetString("Common Start Menu", menu);
    WriteFile(medium() + "eTovask", install_test::Bytes(70000, 1));
    WriteFile(medium() + "UnInstall", install_test::Bytes(30000, 2));
    WriteFile(medium() + "regsvr32", "#!/bin/sh\n");
    ::chmod((medium() + "regsvr32").c_str(), 0755);
    WriteFile(medium() + "image.key", "0123456789abcdef\n");
    WriteFile(medium() + "filelist.txt",
              "[Installed Files]\nFileNum=5\nFileName1=eTovask\nFileName2=UnInstall\n"
              "FileName3=regsvr32\nFileName4=userinfo.ini\nFileName5=filelist.txt\n");
    WriteFile(medium() + "setup.ini",
              "[CLIENT]\nFileNum=4\nSourceFileName1=eTovask\nTargetFileName1=eTovask\n"
              "SourceFileName2=UnInstall\nTargetFileName2=UnInstall\n"
              "SourceFileName3=regsvr32\nTargetFileName3=regsvr32\n"
              "SourceFileName4=filelist.txt\nTargetFileName4=filelist.txt\nLANGUAGEPACK=0\n");

    // Declared before the user interface, whose callback refers to it.
    QEventLoop loop;
    install::QtSetupUi ui([&] { loop.quit(); });
    install::CSetupApp app(&ui, medium());
    // InitInstance blocks while a modal dialog runs its own event loop, but timers still fire
    // there. Every 10 ms this one looks for the active modal window and answers it; with none open
    // both casts give null and nothing happens.
    QTimer driver;
    driver.setInterval(10);
    connect(&driver, &QTimer::timeout, [&] {
      QWidget* w = QApplication::activeModalWidget();
      if (auto* user = qobject_cast<install::CUserInfoDlg*>(w)) {
        user->logon_edit()->setText(QStringLiteral("librarian"));
        QTest::mouseClick(user->ok_button(), Qt::LeftButton);
      } else if (auto* path = qobject_cast<install::CInstallPathDlg*>(w)) {
        path->path_edit()->setText(QString::fromStdString(install));
        QTest::keyClick(path, Qt::Key_Return);
      }
    });
    driver.start();
    QVERIFY(app.InitInstance());
    driver.stop();
    QVERIFY(ui.progress_window() != nullptr);

    boxes_->QueueAnswer(platform::IDCANCEL);  // no restart
    // An interval of 0 fires whenever no other events are waiting, which stands in for the idle
    // loop that calls OnIdle with a rising count.
    QTimer idle;
    idle.setInterval(0);
    long count = 0;
    bool kept = false;
    connect(&idle, &QTimer::timeout, [&] {
      app.OnIdle(count++);
      // Takes one picture partway, at 120 of 200; kept stops later ticks from saving it again.
      if (!kept && ui.progress_window() != nullptr && app.copier().Progress(200) == 120) {
        Keep(ui.progress_window(), "progress_live");
        kept = true;
      }
      if (app.finished()) loop.quit();
    });
    idle.start();
    // Ends a stalled install after 30 seconds, so that the check of finished() fails instead of
    // the test hanging.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    idle.stop();
    QVERIFY(app.finished());
    QVERIFY(ui.progress_window() == nullptr);
    // The counts passed were 0 to 200, which makes 201 calls.
    QCOMPARE(count, 201L);
    QCOMPARE(Texts(*boxes_), std::vector<std::string>{"Restart your computer to finish the installation"});
    QVERIFY(!system_->Rebooted());
    QCOMPARE(install_test::ReadFile(install + "eTovask"), install_test::Bytes(70000, 1));
    std::string root;
    QVERIFY(velsearch::ReadRootPath(&root));
    QCOMPARE(root, install);
    QVERIFY(std::filesystem::exists(menu + "/E-version-of-Tovask-Dictionary/velnor-etovask-uninstall.desktop"));

    // Drops the restart message, so that the next comparison holds only the uninstaller's boxes.
    boxes_->Clear();
    boxes_->QueueAnswer(platform::IDYES);
    // OnInitDialog carries out the whole uninstall before it returns, so no event loop is needed.
    QCOMPARE(install::CUninstallDlg().OnInitDialog(), install::CUninstallDlg::kOk);
    QCOMPARE(Texts(*boxes_), (std::vector<std::string>{"Do you really want to uninstall e-Tovask?", "OK!"}));
    QVERIFY(!std::filesystem::exists(install));
    QVERIFY(!std::filesystem::exists(menu + "/E-version-of-Tovask-Dictionary"));
  }

  void artworkHasItsDesignedSizes() {
    QCOMPARE(install::InstallBitmap(133).size(), QSize(576, 344));
    QCOMPARE(install::InstallBitmap(134).size(), QSize(576, 344));
    QCOMPARE(install::InstallBitmap(135).size(), QSize(800, 600));
    // An unknown number gives a null picture, as unknown and empty button names do below.
    QVERIFY(install::InstallBitmap(136).isNull());
    // Four buttons with four state letters each, 16 pictures in all, share one size, which is also
    // that of the OK and Exit buttons in the dialogs.
    for (const char* stem : {"OK1", "EXIT1", "OK2", "EXIT2"}) {
      for (char state : {'U', 'D', 'F', 'X'}) {
        QCOMPARE(install::ButtonBitmap(QString::fromLatin1(stem) + QLatin1Char(state)).size(), QSize(66, 23));
      }
    }
    QCOMPARE(install::ButtonBitmap(QStringLiteral("BROWX")).size(), QSize(46, 21));
    QVERIFY(install::ButtonBitmap(QStringLiteral("BROWQ")).isNull());
    QVERIFY(install::ButtonBitmap(QStringLiteral("")).isNull());
    // The same picture every time.
    QCOMPARE(install::InstallBitmap(135).toImage(), install::InstallBitmap(135).toImage());
  }
};

// Supplies main(), which creates the application object and runs the private slots. The .moc file
// included after it holds the meta-object code for a Q_OBJECT class defined in a .cpp file;
// without it the program would not link.
QTEST_MAIN(InstallWindowsTest)
#include "windows_test.moc"
