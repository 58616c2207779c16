/*
 * Drives platform::ShowMessageBox against real QMessageBox windows and checks the button id it
 * returns, the icon, the text, the button labels and where the keyboard focus goes afterwards. The
 * call blocks in a modal loop, so a test queues a zero-delay timer first; the timer fires inside
 * that loop, finds the box as the active modal widget and answers it. Only then does the call
 * return with a value to compare. The Qt sink has to be installed before the first box is asked
 * for, and it is taken out after the last case.
 */
#include "platform/qt_message_sink.h"

#include "platform/qt_translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

// Each case answers the box from a timer while it runs its modal loop, so nothing waits on a
// person.
class QtMessageSinkTest : public QObject {
  Q_OBJECT

 private:
  // Runs `answer` on the box once it is up and returns what ShowMessageBox returned.
  static int ShowAndAnswer(std::u16string_view text, unsigned type,
                           std::function<void(QMessageBox*)> answer, QMessageBox::Icon* icon,
                           QString* shown_text) {
    // Queued before the blocking call below, since nothing after that call runs until the box is
    // answered. The pointers are captured by value; they point at the caller's locals, which
    // outlive the modal loop.
    QTimer::singleShot(0, [=] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        QFAIL("no message box is up");
        return;
      }
      *icon = box->icon();
      *shown_text = box->text();
      // The icon and text are read before this, because answering ends the box's loop.
      answer(box);
    });
    return platform::ShowMessageBox(text, u"e-Tovask Dictionary", type);
  }

 private slots:
  void initTestCase() { platform::InstallQtMessageSink(); }
  void cleanupTestCase() { platform::SetMessageSink(nullptr); }

  // Each row ORs a button set and an icon flag into one type word. For example, MB_YESNO with
  // MB_ICONERROR, answered with No, must give IDNO and the Critical icon.
  void answersMapToButtonIds() {
    struct Case {
      unsigned type;
      QMessageBox::StandardButton press;
      int want;
      QMessageBox::Icon icon;
    } cases[] = {
        {platform::MB_OK | platform::MB_ICONWARNING, QMessageBox::Ok, platform::IDOK,
         QMessageBox::Warning},
        {platform::MB_OKCANCEL | platform::MB_ICONQUESTION, QMessageBox::Cancel,
         platform::IDCANCEL, QMessageBox::Question},
        {platform::MB_YESNO | platform::MB_ICONERROR, QMessageBox::No, platform::IDNO,
         QMessageBox::Critical},
        {platform::MB_YESNO | platform::MB_ICONINFORMATION, QMessageBox::Yes, platform::IDYES,
         QMessageBox::Information},
    };
    for (const Case& c : cases) {
      // No row expects NoIcon, so a box that was never reached fails the icon comparison.
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      QString text;
      const int got = ShowAndAnswer(
          u"\u8acb\u653e\u5165", c.type, [&](QMessageBox* box) { box->button(c.press)->click(); },
          &icon, &text);
      QCOMPARE(got, c.want);
      QCOMPARE(icon, c.icon);
      QCOMPARE(text, QString::fromUtf16(u"\u8acb\u653e\u5165"));
    }
  }

  // The standard buttons read in the string table's language, and a real click on one answers.
  void buttonsSpeakTheProgramsLanguage_data() {
    // QFETCH looks the columns up by these names and types, so the two functions must change
    // together.
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("no");
    // Yes and No carry their access keys, as the system's own Chinese boxes write them.
    QTest::newRow("1028") << int(platform::kLangZhTw) << QStringLiteral("確定") << QStringLiteral("取消")
                          << QStringLiteral("是(Y)") << QStringLiteral("否(N)");
    // Only the OK label differs from the 1028 row (确定 against 確定), so that column is the one that
    // shows a translation left over from the row before.
    QTest::newRow("2052") << int(platform::kLangZhCn) << QStringLiteral("确定") << QStringLiteral("取消")
                          << QStringLiteral("是(Y)") << QStringLiteral("否(N)");
    // English takes the Chinese translation out again.
    QTest::newRow("1033") << int(platform::kLangEnUs) << QStringLiteral("OK") << QStringLiteral("Cancel")
                          << QStringLiteral("Yes") << QStringLiteral("No");
  }
  void buttonsSpeakTheProgramsLanguage() {
    QFETCH(int, lang);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    QFETCH(QString, yes);
    QFETCH(QString, no);
    // Installed before the boxes are made, so that their standard buttons are created with the new
    // language's labels.
    QVERIFY(platform::InstallQtTranslations(static_cast<platform::LangId>(lang)));
    const struct {
      unsigned type;
      QMessageBox::StandardButton first, second;
      QString first_text, second_text;
      int answer;  // of a click on the second button
    } boxes[] = {
        {platform::MB_OKCANCEL, QMessageBox::Ok, QMessageBox::Cancel, ok, cancel, platform::IDCANCEL},
        {platform::MB_YESNO, QMessageBox::Yes, QMessageBox::No, yes, no, platform::IDNO},
    };
    for (const auto& b : boxes) {
      QString first, second;
      QMessageBox::Icon icon;
      QString text;
      const int got = ShowAndAnswer(
          u"x", b.type,
          [&](QMessageBox* box) {
            // Qt marks an access key with '&' in the label, so "是(&Y)" is compared as "是(Y)".
            first = box->button(b.first)->text().remove('&');
            second = box->button(b.second)->text().remove('&');
            QTest::mouseClick(box->button(b.second), Qt::LeftButton);
          },
          &icon, &text);
      QCOMPARE(first, b.first_text);
      QCOMPARE(second, b.second_text);
      QCOMPARE(got, b.answer);
    }
  }

  // reject() is what Escape triggers in a Qt dialog. With OK and Cancel the answer is IDCANCEL;
  // with OK alone there is no Cancel to report, so the answer is IDOK.
  void closingTheBoxAnswersLikeEscape() {
    QMessageBox::Icon icon;
    QString text;
    QCOMPARE(ShowAndAnswer(u"x", platform::MB_OKCANCEL, [](QMessageBox* b) { b->reject(); }, &icon,
                           &text),
             platform::IDCANCEL);
    QCOMPARE(ShowAndAnswer(u"x", platform::MB_OK, [](QMessageBox* b) { b->reject(); }, &icon,
                           &text),
             platform::IDOK);
  }

  // The window a box belonged to has the keyboard once the box is answered, whichever window
  // had it before the box.
  void ownerHasTheKeyboardAfterItsBox() {
    QWidget owner, other;
    owner.resize(80, 60);
    other.resize(30, 30);
    owner.show();
    other.show();
    other.activateWindow();
    // Activation arrives from the window system later, so this spins the event loop until `other`
    // really has the focus. Otherwise the box could open before the starting state is reached.
    QTRY_COMPARE(QGuiApplication::focusWindow(), other.windowHandle());
    // ShowAndAnswer passes no owner, so this case queues its own timer and calls ShowMessageBox
    // directly.
    QTimer::singleShot(0, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    QCOMPARE(platform::ShowMessageBox(u"x", u"e-Tovask Dictionary", platform::MB_OK, &owner), platform::IDOK);
    QTRY_COMPARE(QGuiApplication::focusWindow(), owner.windowHandle());
  }
};

// Makes the QApplication that the widgets need and runs the private slots. The .moc include after
// it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(QtMessageSinkTest)
#include "qt_message_sink_test.moc"
