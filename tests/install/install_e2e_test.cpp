// From a build to a working installation and back. The medium is laid out by scripts/medium from
// this build, with the image key of the dictionary the server serves, and moved elsewhere; its
// programs must load nothing from the build tree. setup runs from the moved medium through its
// real windows and message boxes, driven by Qt Test events, into a target folder of the test's
// own; a dictionary server answers the installed search control over the network road, and the
// installed display control deciphers the glyph it hands over; UnInstall then removes everything
// setup made but the install kind.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "install/install_layout.h"
#include "install/installer_lock.h"
#include "install/install_windows.h"
#include "install/qt_setup_ui.h"
#include "install/setup_app.h"
#include "install/uninstall_app.h"
#include "platform/automation.h"
#include "platform/named_lock.h"
#include "platform/qt_message_sink.h"
#include "platform/registry.h"
#include "platform/string_table.h"
#include "search/product_registry.h"

namespace fs = std::filesystem;

namespace {

QString g_root;

const char* const kProgIds[] = {"VELSEARCH.VelSearchCtrl.1", "VELDISP.VelDispCtrl.1",
                                "VELPLAY.VelPlayCtrl.1"};
const char* const kClassIds[] = {"{5E3A9C21-7B4D-4F2A-9C61-0D8E2B7A4C13}",
                                 "{4E3A1C52-8B6D-4F0E-9A27-5D1C3B7E9F01}",
                                 "{4E3A1C53-8B6D-4F0E-9A27-5D1C3B7E9F02}"};

// The real machine, except that the test runs as the administrator and never restarts it.
class TestMachine : public install::QtSystemServices {
 public:
  uid_t EffectiveUid() override { return 0; }
  int RunAndWait(const std::vector<std::string>& argv, int* error) override {
    if (!argv.empty() && argv[0] == "/usr/bin/systemctl") return 1;
    return SystemServices::RunAndWait(argv, error);
  }
  bool ChangeFolder(const std::string&) override { return true; }
};

struct Run {
  int code = -1;
  QString out;
};

// Runs a program with the test's environment minus `drop`, plus `add`. By default it waits for as
// long as the program runs: the test's own time-out bounds one that hangs, and a loaded machine
// only makes it slower.
Run Start(const QString& program, const QStringList& args, const QStringList& add = {},
          int timeout_ms = -1) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("LD_LIBRARY_PATH");
  for (const QString& kv : add) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  Run r;
  if (!p.waitForFinished(timeout_ms) || p.exitStatus() != QProcess::NormalExit) return r;
  r.code = p.exitCode();
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  return r;
}

bool IsElf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f" "ELF", 4);
}

std::string RegistryString(const std::string& key, const std::string& name) {
  platform::RegKey k;
  std::string v;
  if (k.Open(key) != platform::RegStatus::kOk) return "<no key>";
  if (k.QueryString(name, &v) != platform::RegStatus::kOk) return "<no value>";
  return v;
}

bool KeyExists(const std::string& key) {
  platform::RegKey k;
  return k.Open(key) == platform::RegStatus::kOk;
}

// Answers whatever the installer tools show, the way a user would: names, a folder, and the
// buttons of the message boxes, whose texts it keeps.
class Driver : public QObject {
 public:
  explicit Driver(QString install_folder) : folder_(std::move(install_folder)) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this] { Act(); });
    timer_.start();
  }
  std::vector<QString> boxes;

 private:
  void Type(QLineEdit* edit, const QString& text) {
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }
  void Act() {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* user = qobject_cast<install::CUserInfoDlg*>(w)) {
      Type(user->logon_edit(), QStringLiteral("librarian"));
      QTest::mouseClick(user->ok_button(), Qt::LeftButton);
    } else if (auto* path = qobject_cast<install::CInstallPathDlg*>(w)) {
      Type(path->path_edit(), folder_);
      QTest::keyClick(path, Qt::Key_Return);
    } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
      boxes.push_back(box->text());
      // No restart; yes to removing; OK to anything else.
      QAbstractButton* button = box->button(QMessageBox::Cancel);
      if (button == nullptr) button = box->button(QMessageBox::Yes);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      QTest::mouseClick(button, Qt::LeftButton);
    }
  }

  QString folder_;
  QTimer timer_;
};

}  // namespace

class InstallE2eTest : public QObject {
  Q_OBJECT

 private:
  QString build_, bin_, medium_, target_, menu_, dict_;
  TestMachine machine_;
  std::unique_ptr<QProcess> server_;
  QString port_;

  std::string DictionaryKey() const {
    QFile f(dict_ + "/image.key");
    if (!f.open(QIODevice::ReadOnly)) return "<no key file>";
    return f.readAll().trimmed().toStdString();
  }

  // The installed controls, made in this process by ProgID as the main program makes them: the
  // search control fetches the headword glyph of 國 from the server and the display control
  // deciphers it with the registered key. The placeholder would answer FALSE.
  void ShowsAGlyphFromTheServer() {
    using platform::Variant;
    qputenv("ETOVASK_RPC_PORT", port_.toUtf8());
    std::string error;
    auto search = platform::CreateControl("VELSEARCH.VelSearchCtrl.1", &error);
    QVERIFY2(search != nullptr, error.c_str());
    auto disp = platform::CreateControl("VELDISP.VelDispCtrl.1", &error);
    QVERIFY2(disp != nullptr, error.c_str());
    auto call = [](platform::ControlObject* c, platform::DISPID id, std::vector<Variant> args) {
      Variant result;
      const platform::InvokeStatus s = c->Invoke(id, platform::DISPATCH_METHOD, args, &result);
      return s == platform::InvokeStatus::kOk ? result.ToDisplayString() : std::string("<failed>");
    };
    auto get = [](platform::ControlObject* c, platform::DISPID id) {
      Variant result;
      c->Invoke(id, platform::DISPATCH_PROPERTYGET, {}, &result);
      return QString::fromStdString(result.ToDisplayString()).toInt();
    };
    QCOMPARE(call(search.get(), 13, {Variant::FromUtf8(target_.toStdString() + "/")}),
             std::string("TRUE"));
    const int slot = QString::fromStdString(call(disp.get(), 6, {})).toInt();
    QVERIFY(slot != 0);
    QCOMPARE(call(search.get(), 20, {Variant::I4(0x570B), Variant::Bool(false), Variant::I4(slot),
                                     Variant::I4(0)}),
             std::string("TRUE"));
    const int result = get(search.get(), 5), length = get(search.get(), 6);
    QVERIFY(length > 0);
    QCOMPARE(call(disp.get(), 7, {Variant::I4(result), Variant::I4(length)}), std::string("TRUE"));
    disp.reset();
    search.reset();
    qunsetenv("ETOVASK_RPC_PORT");
  }

  // Every program file of `folder` loads the project's libraries from beside itself.
  void CheckLoadsFromItsOwnFolder(const QString& folder) {
    const QStringList names = QDir(folder).entryList(QDir::Files);
    int programs = 0;
    for (const QString& name : names) {
      const QString path = folder + "/" + name;
      if (!IsElf(path)) continue;
      ++programs;
      const Run dyn = Start("readelf", {"-d", path});
      QCOMPARE(dyn.code, 0);
      bool needs_runtime = false;
      for (const QString& line : dyn.out.split('\n')) {
        if (line.contains("(NEEDED)") && line.contains("[libetovask_runtime.so]")) needs_runtime = true;
        if (line.contains("(RUNPATH)") || line.contains("(RPATH)")) {
          QVERIFY2(line.endsWith("[$ORIGIN]"), qPrintable(name + ": " + line));
        }
      }
      if (needs_runtime) QVERIFY2(dyn.out.contains("(RUNPATH)"), qPrintable(name));
      const Run ldd = Start("ldd", {path});
      QCOMPARE(ldd.code, 0);
      QVERIFY2(!ldd.out.contains(build_), qPrintable(name + " resolves into the build:\n" + ldd.out));
      QVERIFY2(!ldd.out.contains("not found"), qPrintable(name + ":\n" + ldd.out));
      if (needs_runtime) {
        QVERIFY2(ldd.out.contains("libetovask_runtime.so => " + folder + "/libetovask_runtime.so"),
                 qPrintable(name + ":\n" + ldd.out));
      }
    }
    QVERIFY(programs >= 7);
  }

 private slots:
  void initTestCase() {
    build_ = QDir(qEnvironmentVariable("ETOVASK_BUILD_DIR")).canonicalPath();
    bin_ = build_ + "/bin";
    const QString source = qEnvironmentVariable("ETOVASK_SOURCE_DIR");
    QVERIFY(!build_.isEmpty() && !source.isEmpty());
    medium_ = g_root + "/medium";
    target_ = g_root + "/Tovask Dict";
    menu_ = g_root + "/menu";
    // Built once for the end-to-end tests before any of them runs; the server only reads it.
    dict_ = qEnvironmentVariable("ETOVASK_E2E_DICTIONARY");
    if (dict_.isEmpty()) QSKIP("the dictionary is not built");

    // The dictionary the server will serve; its image key travels on the medium.
    // Without a dictionary to take the key from, no medium is made.
    QVERIFY(Start("bash", {source + "/scripts/medium", g_root + "/keyless", "--dictionary",
                           g_root + "/no-such-dictionary", "--build", build_}).code != 0);
    QVERIFY(!QDir(g_root + "/keyless").exists());

    // The medium is laid out by the administrator's command, then moved: it must not depend on
    // where it was made.
    const Run laid = Start("bash", {source + "/scripts/medium", g_root + "/laid", "--server-ip",
                                    "127.0.0.1", "--dictionary", dict_, "--build", build_});
    QCOMPARE(laid.code, 0);
    QVERIFY(QDir().rename(g_root + "/laid", medium_));
    // Nothing on the medium but the programs of this sanitized build (which keep source file
    // names for their reports) names a folder of the build machine.
    for (const QString& name : QDir(medium_).entryList(QDir::Files)) {
      if (IsElf(medium_ + "/" + name)) continue;
      QFile f(medium_ + "/" + name);
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QByteArray content = f.readAll();
      QVERIFY2(!content.contains(build_.toUtf8()) && !content.contains(source.toUtf8()),
               qPrintable(name));
    }
    CheckLoadsFromItsOwnFolder(medium_);

    // The medium's own setup starts from the copy; with another installer running it ends at
    // once, without a window.
    {
      std::unique_ptr<install::InstallerLock> other;
      std::string why;
      QCOMPARE(install::InstallerLock::Acquire(install::kSetupProgram, &other, &why), install::InstallerLock::kHeld);
      QCOMPARE(Start(medium_ + "/setup", {}).code, 0);
    }

    // The dictionary server, on a free port of its own choosing, for the installed clients.
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_->start(bin_ + "/dictserver", {dict_, "--port", "0"});
    QVERIFY(server_->waitForReadyRead(60000));
    const QString line = QString::fromUtf8(server_->readLine()).trimmed();
    QVERIFY2(line.startsWith("listening on 127.0.0.1:"), qPrintable(line));
    port_ = line.section(':', -1);

    platform::RegKey folders;
    QCOMPARE(folders.Create("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
             platform::RegStatus::kOk);
    folders.SetString("Common Start Menu", menu_.toStdString());
    install::SetSystemServices(&machine_);
    platform::InstallQtMessageSink();
    platform::SetUiLanguage(platform::kLangEnUs);
  }

  void cleanupTestCase() {
    if (server_ != nullptr && server_->state() != QProcess::NotRunning) {
      server_->terminate();
      server_->waitForFinished(10000);
    }
    install::SetSystemServices(nullptr);
  }

  void installsSearchesOverTheNetworkAndUninstalls() {
    const std::string target = target_.toStdString() + "/";
    {
      Driver driver(target_);
      install::QtSetupUi ui([] {});
      install::CSetupApp app(&ui, medium_.toStdString() + "/");
      QVERIFY(app.InitInstance());
      QTimer idle;
      idle.setInterval(0);
      long count = 0;
      QEventLoop loop;
      connect(&idle, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != nullptr) return;
        app.OnIdle(count++);
        if (app.finished()) loop.quit();
      });
      idle.start();
      QTimer::singleShot(120000, &loop, &QEventLoop::quit);
      loop.exec();
      QVERIFY(app.finished());
      QCOMPARE(driver.boxes,
               std::vector<QString>{QStringLiteral("Restart your computer to finish the installation")});
    }

    // What setup left: the programs, readable and runnable by every user, and the settings.
    CheckLoadsFromItsOwnFolder(target_);
    struct stat st {};
    QCOMPARE(::stat((target + "eTovask").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t{0755});
    QCOMPARE(::stat((target + "userinfo.ini").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t{0644});
    QCOMPARE(RegistryString(velsearch::kProductKey, "RootPath"), target);
    QCOMPARE(RegistryString(velsearch::kProductKey, "Version"), std::string("CLIENT"));
    QCOMPARE(RegistryString(velsearch::kProductKey, "ImageKey"), DictionaryKey());
    const std::string product = menu_.toStdString() + "/E-version-of-Tovask-Dictionary/";
    QVERIFY(fs::exists(product + "velnor-etovask.desktop"));
    QVERIFY(fs::exists(product + "velnor-etovask-uninstall.desktop"));
    // Every control is registered, by the installed regsvr32, at its installed path.
    const char* const libraries[] = {"libVelSearch.so", "libVelDisp.so", "libVelPlay.so"};
    for (size_t i = 0; i < std::size(kProgIds); ++i) {
      std::string library, error;
      QVERIFY2(platform::ResolveProgId(kProgIds[i], &library, &error), error.c_str());
      QCOMPARE(library, target + libraries[i]);
    }

    // A search through the installed control over the network road, from a host that is not in
    // the build tree either: it loads the project's library from the install folder.
    const QString client = g_root + "/client";
    QVERIFY(QDir().mkpath(client));
    QVERIFY(QFile::copy(bin_ + "/dispcall", client + "/dispcall"));
    const Run search = Start(client + "/dispcall",
                             {"VELSEARCH.VelSearchCtrl.1", "call", "13", "s:" + target_ + "/",
                              "call 11 i2:22283 i4:0 i4:3 i4:0", "get 1", "call 15 i4:1 i2:2",
                              "get 3"},
                             {"LD_LIBRARY_PATH=" + target_, "ETOVASK_RPC_PORT=" + port_});
    QCOMPARE(search.code, 0);
    const QStringList answers = search.out.trimmed().split('\n');
    QCOMPARE(answers.size(), 5);
    QCOMPARE(answers[0], QStringLiteral("TRUE"));  // Initial reached the server
    QCOMPARE(answers[1], QStringLiteral("TRUE"));
    QVERIFY2(answers[2].toInt() >= 1, qPrintable(search.out));
    QCOMPARE(answers[4], QStringLiteral("0-570b"));  // the record of 國 (U+570B), looked up
    ShowsAGlyphFromTheServer();

    // UnInstall refuses while the server runs; then removes the system.
    {
      Driver driver(target_);
      QCOMPARE(install::CUninstallDlg().OnInitDialog(), install::CUninstallDlg::kCancel);
      QCOMPARE(driver.boxes,
               std::vector<QString>{QStringLiteral("E-Tovask is running, please close it first")});
      QVERIFY(fs::exists(target + "eTovask"));
    }
    server_->terminate();
    QVERIFY(server_->waitForFinished(10000));
    {
      Driver driver(target_);
      QCOMPARE(install::CUninstallDlg().OnInitDialog(), install::CUninstallDlg::kOk);
      QCOMPARE(driver.boxes, (std::vector<QString>{QStringLiteral("Do you really want to uninstall e-Tovask?"),
                                                   QStringLiteral("OK!")}));
    }
    QVERIFY(!fs::exists(target_.toStdString()));
    QVERIFY(!fs::exists(product));
    for (size_t i = 0; i < std::size(kProgIds); ++i) {
      QVERIFY2(!KeyExists(std::string("HKCR\\") + kProgIds[i]), kProgIds[i]);
      QVERIFY2(!KeyExists(std::string("HKCR\\CLSID\\") + kClassIds[i]), kClassIds[i]);
    }
    QCOMPARE(RegistryString(velsearch::kProductKey, "RootPath"), std::string());
    QCOMPARE(RegistryString(velsearch::kProductKey, "ImageKey"), std::string("<no value>"));
    QCOMPARE(RegistryString(velsearch::kProductKey, "Version"), std::string("CLIENT"));
  }
};

int main(int argc, char** argv) {
  QTemporaryDir root;
  g_root = root.path();
  // The registry and the locks are the test's own before anything reads them, and no search
  // path of the loader points anywhere but where each program lies.
  qputenv("ETOVASK_REGISTRY_ROOT", (g_root + "/registry").toLocal8Bit());
  qputenv("ETOVASK_LOCK_DIR", g_root.toLocal8Bit());
  qunsetenv("LD_LIBRARY_PATH");
  QApplication app(argc, argv);
  InstallE2eTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "install_e2e_test.moc"
