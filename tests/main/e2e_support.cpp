#include "tests/main/e2e_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/messages.h"
#include "platform/string_table.h"
#include "resources/strings.h"

namespace e2e {
namespace {

QString g_root;

// Waits for as long as the tool runs: on a loaded machine it may take long, and the test's own
// time-out is what bounds a tool that never ends.
bool Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

const QString& Root() { return g_root; }

Ground PrepareDictionary(QString* data, std::vector<std::u16string>* messages, QString* error) {
  const QString bin = qEnvironmentVariable("ETOVASK_BIN_DIR");
  if (!QFile::exists(bin + "/libVelSearch.so") || !QFile::exists(bin + "/libVelDisp.so") ||
      !qEnvironmentVariableIsSet("ETOVASK_E2E_DICTIONARY")) {
    return Ground::kNoControls;
  }
  // Built once for every end-to-end test before any of them runs (tests/CMakeLists.txt).
  *data = qEnvironmentVariable("ETOVASK_E2E_DICTIONARY");
  if (!QFile::exists(*data + "/config.ini")) {
    *error = "no dictionary in " + *data;
    return Ground::kFailed;
  }
  QFile keyfile(*data + "/image.key");
  if (!keyfile.open(QIODevice::ReadOnly)) {
    *error = "no image.key";
    return Ground::kFailed;
  }
  const QString key = QString::fromLatin1(keyfile.readAll()).trimmed();
  const QString product = QStringLiteral("HKLM\\SOFTWARE\\Velnor\\e-Tovask Dict");
  if (!Run(bin + "/reg", {"add", product, "/v", "ImageKey", "/d", key, "/f"}) ||
      !Run(bin + "/reg", {"add", product, "/v", "Version", "/d", "DESKTOP", "/f"})) {
    *error = "reg add failed";
    return Ground::kFailed;
  }
  for (const char* lib : {"libVelSearch.so", "libVelDisp.so", "libVelPlay.so"}) {
    if (QFile::exists(bin + "/" + lib) && !Run(bin + "/regsvr32", {"/s", bin + "/" + lib})) {
      *error = QString("regsvr32 %1 failed").arg(lib);
      return Ground::kFailed;
    }
  }
  resources::RegisterMainStrings();
  platform::SetUiLanguage(platform::kLangZhTw);
  platform::SetMessageSink([messages](const platform::MessageRequest& m) {
    messages->push_back(m.text);
    return platform::IDOK;
  });
  return Ground::kReady;
}

void Shot(QWidget* w, const char* name) {
  const QString dir = qEnvironmentVariable("ETOVASK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

int Main(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test) {
  QTemporaryDir root;
  g_root = root.path();
  // The registry and the locks are the test's own, before anything reads them.
  qputenv("ETOVASK_REGISTRY_ROOT", (g_root + "/registry").toLocal8Bit());
  qputenv("ETOVASK_LOCK_DIR", g_root.toLocal8Bit());
  QApplication app(argc, argv);
  std::unique_ptr<QObject> test = make_test();
  return QTest::qExec(test.get(), argc, argv);
}

}  // namespace e2e
