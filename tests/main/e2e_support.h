// Shared ground of the end-to-end tests of the main program: a folder of the test's own holding
// the registry store and the locks, and the small demo dictionary built once for these tests, with the real controls and the
// dictionary's image key registered in that store.
#ifndef ETOVASK_TESTS_MAIN_E2E_SUPPORT_H_
#define ETOVASK_TESTS_MAIN_E2E_SUPPORT_H_

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

enum class Ground { kReady, kNoControls, kFailed };

// Takes the small demo dictionary built for the end-to-end tests (ETOVASK_E2E_DICTIONARY),
// registers its key, the install kind and the control libraries, and routes message boxes into `messages`. `data` receives the
// dictionary folder, `error` what failed.
Ground PrepareDictionary(QString* data, std::vector<std::u16string>* messages, QString* error);

// The test's folder, made by Main before anything reads the registry or the locks.
const QString& Root();

// Saves a picture of `w` into ETOVASK_SCREENSHOT_DIR when that is set.
void Shot(QWidget* w, const char* name);

// Runs a Qt Test object with the registry and the locks in a temporary folder of its own.
int Main(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test);

}  // namespace e2e

// For a test object's initTestCase: PrepareDictionary, skipping the test when the controls are
// not built and failing it on any other problem.
#define ETOVASK_E2E_PREPARE(data, messages)                                                 \
  do {                                                                                       \
    QString e2e_error;                                                                       \
    const e2e::Ground e2e_ground = e2e::PrepareDictionary(data, messages, &e2e_error);       \
    if (e2e_ground == e2e::Ground::kNoControls) QSKIP("the controls or the dictionary are not built"); \
    QVERIFY2(e2e_ground == e2e::Ground::kReady, e2e_error.toUtf8());                         \
  } while (0)

#define ETOVASK_E2E_MAIN(TestClass)                                              \
  int main(int argc, char** argv) {                                              \
    return e2e::Main(argc, argv, [] { return std::make_unique<TestClass>(); }); \
  }

#endif  // ETOVASK_TESTS_MAIN_E2E_SUPPORT_H_
