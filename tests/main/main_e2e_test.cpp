// The program end to end over the small demo dictionary with the real controls, created by
// ProgID from a registry store of the test's own: type 國 with relations, see the rows, open the
// information page, the book page, browse a section, and leave. Screenshots of each step go to
// ETOVASK_SCREENSHOT_DIR when it is set.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "main/app/control_set.h"
#include "main/app/main_window.h"
#include "platform/messages.h"
#include "platform/string_table.h"
#include "resources/strings.h"

namespace {

QString g_root;  // the test's folder: registry, locks, dictionary

bool Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(50000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class MainE2eTest : public QObject {
  Q_OBJECT

 private:
  void Shot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("ETOVASK_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
  }

 private slots:
  void initTestCase() {
    const QString bin = qEnvironmentVariable("ETOVASK_BIN_DIR");
    if (!QFile::exists(bin + "/libVelSearch.so") || !QFile::exists(bin + "/libVelDisp.so") ||
        !QFile::exists(bin + "/vdbtool"))
      QSKIP("the controls or vdbtool are not built");
    data_ = g_root + "/dict";
    QVERIFY(Run(bin + "/vdbtool", {"build-demo", data_, "--small", "--no-voices", "--quiet", "--threads", "2"}));
    QFile keyfile(data_ + "/image.key");
    QVERIFY(keyfile.open(QIODevice::ReadOnly));
    const QString key = QString::fromLatin1(keyfile.readAll()).trimmed();
    const QString product = QStringLiteral("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict");
    QVERIFY(Run(bin + "/reg", {"add", product, "/v", "ImageKey", "/d", key, "/f"}));
    QVERIFY(Run(bin + "/reg", {"add", product, "/v", "Version", "/d", "DESKTOP", "/f"}));
    for (const char* lib : {"libVelSearch.so", "libVelDisp.so", "libVelPlay.so"})
      if (QFile::exists(bin + "/" + lib)) QVERIFY(Run(bin + "/regsvr32", {"/s", bin + "/" + lib}));
    resources::RegisterMainStrings();
    platform::SetUiLanguage(platform::kLangZhTw);
    platform::SetMessageSink([this](const platform::MessageRequest& m) {
      messages_.push_back(m.text);
      return platform::IDOK;
    });
  }

  void typeGuoReadAndBrowse() {
    std::string error;
    std::unique_ptr<mainapp::ControlSet> controls = mainapp::ControlSet::Create(&error);
    QVERIFY2(controls != nullptr, error.c_str());
    mainapp::StartOptions options;
    options.program_folder = g_root.toStdString();
    options.dictionary_folder = data_.toStdString();
    options.screen_width = 1024;
    options.screen_height = 768;
    auto* window = new mainapp::MainWindow(controls->hosted(), options);
    controls->Attach(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->Start());
    Shot(window, "e2e-1-start");

    auto& s = window->state();
    QVERIFY(window->TypeInInputDialog(QStringLiteral("國"), true));
    QVERIFY(s.ShuRuTai && s.jieguoclick);
    QVERIFY(s.findjilu >= 2);  // 國 and its relatives
    std::u16string codes;
    for (const auto& r : s.rows) codes += r.Text1 + u" ";
    QVERIFY2(codes.find(u"0-570b") != std::u16string::npos, QString::fromStdU16String(codes).toUtf8());
    QVERIFY(s.rows[0].visible && !s.rows[0].Text35.empty());
    QTest::qWait(50);
    Shot(window, "e2e-2-results");

    int row = 0;
    while (row < 2 && s.rows[static_cast<size_t>(row)].Text1 != u"0-570b") ++row;
    QVERIFY(window->logic().SelectRow(row));
    window->Sync();
    QVERIFY(s.xinxiclick);
    QCOMPARE(s.Text2[27], std::u16string(u"0-570b"));
    QVERIFY(!s.VoiceText[0].empty());
    QVERIFY(s.tovaskyeNo >= 75);
    QTest::qWait(50);
    Shot(window, "e2e-3-information");

    window->logic().BookTab();
    window->Sync();
    QCOMPARE(s.CurrentBookPage, s.tovaskyeNo);
    QTest::qWait(50);
    Shot(window, "e2e-4-book-page");

    window->logic().BrowseTab();
    window->logic().MenuRow(8);  // section 8: pages 73..90
    window->Sync();
    QCOMPARE(s.BrowsePage, 73);
    window->logic().Forward();
    window->Sync();
    QCOMPARE(s.BrowsePage, 74);
    QTest::qWait(50);
    Shot(window, "e2e-5-browse");

    window->BeginClosing();
    QVERIFY(window->RunClosingToEnd() > 700);
    QVERIFY(messages_.empty());
    controls->Attach(nullptr);
    delete window;
  }

 private:
  QString data_;
  std::vector<std::u16string> messages_;
};

int main(int argc, char** argv) {
  QTemporaryDir root;
  g_root = root.path();
  // The registry and the locks are the test's own, before anything reads them.
  qputenv("ETOVASK_REGISTRY_ROOT", (g_root + "/registry").toLocal8Bit());
  qputenv("ETOVASK_LOCK_DIR", g_root.toLocal8Bit());
  QApplication app(argc, argv);
  MainE2eTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_e2e_test.moc"
