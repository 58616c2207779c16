// Forms as windows: the window kind an owner gives, when a form counts as deactivated, and the
// mouse events of the form's own surface.
#include <QApplication>
#include <QTest>
#include <QWindow>

#include "platform/forms/form.h"

class FormWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // An owned form is a dialog window transient for its owner (kept above it, no task-bar
  // button); a form without an owner is a window of its own.
  void ownerMakesATransientDialog() {
    forms::Form owner;
    owner.resize(80, 60);
    auto* owned = new forms::Form(&owner);
    owned->resize(40, 30);
    owner.ShowModeless();
    owned->ShowModeless();
    QVERIFY(QTest::qWaitForWindowExposed(owned));
    QCOMPARE(owner.windowType(), Qt::Window);
    QCOMPARE(owned->windowType(), Qt::Dialog);
    QCOMPARE(owned->windowHandle()->transientParent(), owner.windowHandle());
    QVERIFY(owned->windowFlags() & Qt::FramelessWindowHint);
  }

  // An activation of another form that was on its way before the form showed does not
  // deactivate it; once it has been active, another form's activation does.
  void deactivatesOnlyAfterItWasActive() {
    forms::Form main;
    main.resize(80, 60);
    QWidget other;  // another program's window
    other.resize(30, 30);
    main.ShowModeless();
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QGuiApplication::focusWindow(), other.windowHandle());

    auto* dialog = new forms::Form(&main);
    dialog->resize(40, 30);
    int deactivations = 0;
    dialog->deactivate = [&] { ++deactivations; };
    main.windowHandle()->requestActivate();  // the click that opens the dialog lands on main
    dialog->ShowModeless();
    QTRY_COMPARE(QGuiApplication::focusWindow(), dialog->windowHandle());
    QCOMPARE(deactivations, 0);

    main.activateWindow();
    QTRY_COMPARE(QGuiApplication::focusWindow(), main.windowHandle());
    QCOMPARE(deactivations, 1);
  }

  // A form that goes while it has the keyboard hands it to its nearest visible owner, and so does
  // one pressed on while another window had the keyboard (the keyboard asked for by the press is
  // still on its way); one that goes while another window has it leaves it there, also when the
  // user moved on after pressing on it.
  void goingFormReturnsTheKeyboardToItsOwner() {
    enum class Keys { kOwned, kOther, kPressedWhileOtherHadThem, kPressedThenMain };
    enum class Expect { kMiddle, kMain, kOther };
    struct Case {
      const char* name;
      Keys keys;
      bool middle_visible;  // the owner between the main form and the going one
      Expect expect;
    };
    const Case cases[] = {{"had the keys", Keys::kOwned, true, Expect::kMiddle},
                          {"owner hidden: its owner", Keys::kOwned, false, Expect::kMain},
                          {"another window had them", Keys::kOther, true, Expect::kOther},
                          {"pressed while another window had them", Keys::kPressedWhileOtherHadThem, true,
                           Expect::kMiddle},
                          {"pressed, then the main form took them", Keys::kPressedThenMain, true, Expect::kMain}};
    for (const Case& c : cases) {
      forms::Form main;
      main.resize(80, 60);
      auto* middle = new forms::Form(&main);
      middle->resize(60, 40);
      auto* owned = new forms::Form(middle);
      owned->resize(40, 30);
      QWidget other;  // another program's window
      other.resize(30, 30);
      main.ShowModeless();
      other.show();
      middle->ShowModeless();
      owned->ShowModeless();
      QTRY_COMPARE(QGuiApplication::focusWindow(), owned->windowHandle());
      if (!c.middle_visible) middle->hide();
      QWindow* keys = owned->windowHandle();
      if (c.keys != Keys::kOwned) {
        other.activateWindow();
        keys = other.windowHandle();
        QTRY_COMPARE(QGuiApplication::focusWindow(), keys);
      }
      if (c.keys == Keys::kPressedWhileOtherHadThem || c.keys == Keys::kPressedThenMain) {
        QTest::mousePress(owned->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(owned->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
      }
      if (c.keys == Keys::kPressedThenMain) {
        main.activateWindow();
        keys = main.windowHandle();
      }
      QTRY_COMPARE(QGuiApplication::focusWindow(), keys);
      owned->hide();
      QWindow* expected = c.expect == Expect::kOther  ? other.windowHandle()
                          : c.expect == Expect::kMain ? main.windowHandle()
                                                      : middle->windowHandle();
      QTRY_VERIFY2(QGuiApplication::focusWindow() == expected, c.name);
      QCoreApplication::processEvents();  // an activation still on its way arrives
      QVERIFY2(QGuiApplication::focusWindow() == expected, c.name);
    }
  }

  void mouseUpOnTheSurfaceWithItsScreenPlace() {
    forms::Form form;
    form.resize(80, 60);
    form.move(30, 40);
    form.ShowModeless();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    forms::MouseArgs up;
    int ups = 0;
    form.mouse_up = [&](const forms::MouseArgs& a) {
      up = a;
      ++ups;
    };
    QTest::mousePress(&form, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 7));
    QTest::mouseRelease(&form, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, 7));
    QCOMPARE(ups, 1);
    QCOMPARE(up.button, forms::kLeftButton);
    QCOMPARE(up.shift, forms::kShiftMask);
    QCOMPARE(QPoint(up.x, up.y), QPoint(5, 7));
    QCOMPARE(QPoint(up.screen_x, up.screen_y), form.mapToGlobal(QPoint(5, 7)));
  }
};

QTEST_MAIN(FormWindowTest)
#include "form_window_test.moc"
