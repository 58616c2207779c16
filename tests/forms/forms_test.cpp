/*
 * Drives the forms widgets through Qt Test: twips scaling, key translation, picture buttons and
 * clips, panels, forms, timers, the read-me browser and fonts. Each private slot is one test, and
 * a slot whose name ends in _data supplies the rows for the slot without that ending. The tests
 * share two pieces of global state: the picture loader, installed once before the first test, and
 * the twips setting, which is reset after each one. Widget tests wait for the window to be exposed
 * or active before they send input or compare pixels.
 */
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/forms/events.h"
#include "platform/forms/fonts.h"
#include "platform/forms/form.h"
#include "platform/forms/picture_clip.h"
#include "platform/forms/readme_browser.h"
#include "platform/forms/scale.h"
#include "platform/forms/widgets.h"

namespace {

// Pictures 1..9: solid squares whose colour encodes the number, 10 x 8 pixels.
QPixmap TestPicture(int n) {
  // Numbers outside 1..9 yield a null pixmap, and the tests use this to ask for a picture that
  // does not exist, such as 42.
  if (n < 1 || n > 9) return QPixmap();
  QPixmap p(10, 8);
  // Picture 2 is (40, 215, 100) and picture 9 is (180, 75, 100). All nine stay within 0..255,
  // differ from each other and are neither the white nor the blue that ButtonOnWhite uses.
  p.fill(QColor(n * 20, 255 - n * 20, 100));
  return p;
}

// A fixed-size picture button on a white window, shown; `cell` is a blue picture without a number.
struct ButtonOnWhite {
  ButtonOnWhite() : button(&top), cell(20, 20) {
    top.resize(40, 40);
    top.setAutoFillBackground(true);
    // Where the button draws nothing, this white is what Middle() reads, so white means an empty
    // button.
    top.setPalette(QPalette(Qt::white));
    // With automatic sizing the button would shrink to 10 x 8 for a test picture. At a fixed size
    // the picture has to be stretched to reach the sampled pixel, which is (10, 10) in the
    // button's own coordinates.
    button.SetAutoSize(false);
    // Covers pixels 5 to 24 in both directions, so (15, 15) in the window falls inside the button.
    button.setGeometry(5, 5, 20, 20);
    cell.fill(Qt::blue);
    top.show();
  }
  // The colour in the middle of the button, as the window shows it.
  QColor Middle() { return top.grab().toImage().pixelColor(15, 15); }

  // Must stay declared before button: button is constructed with top as its parent, and the
  // reverse order of destruction removes it from top before top goes away.
  QWidget top;
  forms::PictureButton button;
  QPixmap cell;
};

}  // namespace

class FormsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { forms::SetPictureLoader(TestPicture); }
  // Runs after every test and every data row, even when a failed check has returned early, so the
  // 12 twips set by one test cannot reach another that counts on 15.
  void cleanup() { forms::ResetTwipsPerPixel(); }

  void scaleDividesByTheScreensTwips() {
    QCOMPARE(forms::ScaleX(), 1.0f);
    // 8880 / 15 = 592, with the default of 15 twips per pixel.
    QCOMPARE(forms::TwipsToPixelsX(8880), 592);
    QVERIFY(forms::SetTwipsPerPixel(12, 12));
    // 15 / 12 = 1.25. Below, 8880 / 1.25 = 7104 twips, and 7104 / 12 = 592 pixels again.
    QCOMPARE(forms::ScaleX(), 1.25f);
    // A control designed at 8880 twips divides its Left by ScaleX and keeps its pixel place.
    QCOMPARE(forms::TwipsToPixelsX(8880 / forms::ScaleX()), 592);
    // Refused values leave the setting alone.
    for (double bad : {0.0, -15.0, 1.0, 1e9, std::nan("")}) QVERIFY(!forms::SetTwipsPerPixel(bad, 15));
    // X still reads 12 although each refused call carried a usable 15 for Y.
    QCOMPARE(forms::TwipsPerPixelX(), 12.0);
  }

  void twipsGeometryKeepsNeighboursEdgeToEdge() {
    QWidget parent;
    QWidget a(&parent), b(&parent);
    // 1000 twips = 66.67 pixels: both edges round from the same twips value.
    forms::SetTwipsGeometry(&a, 0, 0, 1000, 395);
    forms::SetTwipsGeometry(&b, 1000, 0, 1000, 395);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1: a covers 0 to 66 and b
    // starts at 67.
    QCOMPARE(a.geometry().right() + 1, b.geometry().left());
    // 1000 / 15 = 66.67 rounds up to 67, and 395 / 15 = 26.33 rounds down to 26.
    QCOMPARE(a.geometry(), QRect(0, 0, 67, 26));
  }

  void virtualKeyCodes_data() {
    // key and mods are Qt's values going in, vk and shift the results expected. The column types
    // must match those in QFETCH. The shift value adds 1 for Shift, 2 for Control and 4 for Alt.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("vk");
    QTest::addColumn<int>("shift");
    const int kp = Qt::KeypadModifier;
    QTest::newRow("page up") << int(Qt::Key_PageUp) << 0 << 33 << 0;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 0 << 34 << 0;
    // The keypad modifier separates keys that Qt gives the same name: Key_Plus is 107 with it and
    // 187 without.
    QTest::newRow("keypad plus") << int(Qt::Key_Plus) << kp << 107 << 0;
    QTest::newRow("keypad minus") << int(Qt::Key_Minus) << kp << 109 << 0;
    QTest::newRow("equals") << int(Qt::Key_Equal) << 0 << 187 << 0;
    // Qt names the character that Shift produced, while the virtual key names the key that was
    // pressed. So Key_Plus has to lead back to the code of the equals key, just as Key_Exclam
    // below leads back to 49, the digit 1.
    QTest::newRow("shift equals is plus") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << 187 << 1;
    QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << 189 << 0;
    QTest::newRow("underscore") << int(Qt::Key_Underscore) << int(Qt::ShiftModifier) << 189 << 1;
    QTest::newRow("ctrl 1") << int(Qt::Key_1) << int(Qt::ControlModifier) << 49 << 2;
    QTest::newRow("shift 1 is exclam") << int(Qt::Key_Exclam) << int(Qt::ShiftModifier) << 49 << 1;
    QTest::newRow("keypad 1 is no digit") << int(Qt::Key_1) << kp << 97 << 0;
    // 88 is the letter X, and 7 = 1 + 2 + 4, all three modifiers together.
    QTest::newRow("ctrl alt shift x") << int(Qt::Key_X)
                                      << int(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier) << 88 << 7;
    QTest::newRow("c") << int(Qt::Key_C) << 0 << 67 << 0;
    QTest::newRow("enter") << int(Qt::Key_Return) << 0 << 13 << 0;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << kp << 13 << 0;
    QTest::newRow("escape") << int(Qt::Key_Escape) << 0 << 27 << 0;
    // A modifier's own press reports itself held (Qt folds the key into the state).
    QTest::newRow("shift alone") << int(Qt::Key_Shift) << 0 << 16 << 1;
    QTest::newRow("control alone") << int(Qt::Key_Control) << 0 << 17 << 2;
    QTest::newRow("alt alone") << int(Qt::Key_Alt) << 0 << 18 << 4;
    // A key without a mapping gives 0 and not Qt's own number.
    QTest::newRow("unknown") << int(Qt::Key_MediaPlay) << 0 << 0 << 0;
  }
  void virtualKeyCodes() {
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(int, vk);
    QFETCH(int, shift);
    // The event is only inspected, never sent, so no widget is needed.
    QKeyEvent e(QEvent::KeyPress, key, Qt::KeyboardModifiers(mods));
    QCOMPARE(forms::VirtualKey(e), vk);
    QCOMPARE(forms::ShiftState(e), shift);
  }

  void disabledPictureButtonKeepsItsFaceAndTakesNoClick() {
    QWidget top;
    top.resize(100, 100);
    forms::PictureButton b(&top);
    b.SetPictures(1, 2, 3);
    // By default the button takes the size of its normal picture, here number 1.
    QCOMPARE(b.size(), QSize(10, 8));
    int clicks = 0;
    b.events.click = [&] { ++clicks; };
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    // Taken before disabling, since Qt styles usually grey a disabled control and this one must
    // look the same.
    const QImage enabled = b.grab().toImage();
    b.setEnabled(false);
    QCOMPARE(b.grab().toImage(), enabled);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicks, 0);
    b.setEnabled(true);
    // Shows that the handler does fire, so the count of 0 above came from the disabled state.
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicks, 1);
  }

  void clickNeedsPressAndReleaseInside() {
    QWidget top;
    top.resize(100, 100);
    forms::PictureButton b(&top);
    b.SetPictures(1, 2, 3);
    int clicks = 0;
    b.events.click = [&] { ++clicks; };
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(2, 2));
    // QTest delivers the release to b although (50, 50) lies outside its 10 x 8 pixels, so the
    // button itself has to check the position.
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(50, 50));  // dragged off
    QCOMPARE(clicks, 0);
    QTest::mouseClick(&b, Qt::RightButton);
    QCOMPARE(clicks, 0);
  }

  void autoLooksFollowThePointer() {
    QWidget top;
    top.resize(100, 100);
    forms::PictureButton b(&top);
    b.SetAutoLooks(true);
    b.SetPictures(4, 5, 6);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QTest::mouseMove(&b, QPoint(3, 3));
    // The three numbers are the normal, hovered and pressed pictures. The move may arrive only
    // through the event loop, so this check retries, while press and release take effect at once.
    QTRY_COMPARE(b.picture(), 5);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(b.picture(), 6);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(3, 3));
    // The pointer is still over the button after the release, so it returns to the hovered picture
    // 5 and not to the normal 4.
    QCOMPARE(b.picture(), 5);
    // A look without a picture keeps the picture shown.
    b.SetPictures(7, 0, 0);
    b.ShowLook(forms::PictureButton::kPressed);
    QCOMPARE(b.picture(), 7);
    // look() tells which look is shown, not which was asked for: the pressed look has picture 0,
    // so the normal one stays.
    QCOMPARE(b.look(), forms::PictureButton::kNormal);
  }

  // Each step: a digit shows that numbered picture ("0" none), "c" a clip cell (a picture
  // without a number), "n" a null clip cell, "u" a number the loader has no picture for, "x"
  // clears.
  void pictureButtonShowsWhatItWasToldLast_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("picture");
    // The enum values travel as int, which QTest can store in a column without registering a type.
    const int none = int(forms::PictureButton::Content::kNothing);
    const int numbered = int(forms::PictureButton::Content::kNumbered);
    const int clip = int(forms::PictureButton::Content::kUnnumbered);
    QTest::newRow("clip cell, then none") << "c0" << none << 0;
    QTest::newRow("numbered, then none") << "30" << none << 0;
    QTest::newRow("clip cell, then numbered") << "c2" << numbered << 2;
    // The number asked for last equals the one before the cell. A button that compared only
    // numbers would skip the reload and keep showing the cell.
    QTest::newRow("numbered, clip cell, the same number") << "2c2" << numbered << 2;
    QTest::newRow("numbered, then clip cell") << "2c" << clip << 0;
    QTest::newRow("same number twice") << "22" << numbered << 2;
    // Unlike a look without a picture, a number that cannot be loaded clears the button and does
    // not leave picture 2 there.
    QTest::newRow("a number without a picture") << "2u" << none << 0;
    QTest::newRow("null clip cell") << "2n" << none << 0;
    QTest::newRow("cleared clip cell") << "cx" << none << 0;
  }
  void pictureButtonShowsWhatItWasToldLast() {
    QFETCH(QString, steps);
    QFETCH(int, content);
    QFETCH(int, picture);
    ButtonOnWhite w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.top));
    for (QChar step : steps) {
      if (step == 'c') w.button.ShowPixmap(w.cell);
      else if (step == 'n') w.button.ShowPixmap(QPixmap());
      else if (step == 'x') w.button.Clear();
      else if (step == 'u') w.button.ShowPicture(42);
      else w.button.ShowPicture(step.digitValue());
    }
    QCOMPARE(int(w.button.content()), content);
    QCOMPARE(w.button.picture(), picture);
    // The test pictures are one solid colour, so their corner pixel stands for any pixel of the
    // stretched picture.
    const QColor expected = content == int(forms::PictureButton::Content::kNothing) ? QColor(Qt::white)
                            : content == int(forms::PictureButton::Content::kUnnumbered)
                                ? QColor(Qt::blue)
                                : TestPicture(picture).toImage().pixelColor(0, 0);
    // The pixel is checked besides content() and picture(), because those could be right while an
    // old pixmap is still drawn.
    QCOMPARE(w.Middle(), expected);
  }

  // A key that shows its pressed cell while the button is down and nothing once it is up.
  void pressedCellGoesAwayOnRelease() {
    ButtonOnWhite w;
    w.button.events.mouse_down = [&](const forms::MouseArgs&) { w.button.ShowPixmap(w.cell); };
    // picture() is already 0 while a cell is shown, so ShowPicture(0) must remove the cell and not
    // take the number as unchanged.
    w.button.events.mouse_up = [&](const forms::MouseArgs&) { w.button.ShowPicture(0); };
    QVERIFY(QTest::qWaitForWindowExposed(&w.top));
    // The second round checks that a cell can be shown again after it was cleared.
    for (int round = 0; round < 2; ++round) {
      QTest::mousePress(&w.button, Qt::LeftButton, {}, QPoint(4, 4));
      QCOMPARE(w.Middle(), QColor(Qt::blue));
      QTest::mouseRelease(&w.button, Qt::LeftButton, {}, QPoint(4, 4));
      QCOMPARE(w.Middle(), QColor(Qt::white));
      QCOMPARE(w.button.content(), forms::PictureButton::Content::kNothing);
    }
  }

  void blockedPanelSwallowsInputWithoutGreying() {
    QWidget top;
    top.resize(200, 200);
    forms::Panel panel(&top);
    panel.setGeometry(0, 0, 200, 200);
    forms::PictureButton button(&panel);
    button.SetPictures(1, 2, 3);
    button.move(10, 10);
    forms::TextBox box(&panel);
    box.setGeometry(50, 50, 100, 20);
    int clicks = 0, keys = 0;
    button.events.click = [&] { ++clicks; };
    box.events.key_down = [&](int&, int) { ++keys; };
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    // The picture is taken without focus, since a caret or focus frame would spoil the comparison
    // with the blocked panel, where the box has lost its focus.
    box.clearFocus();
    const QImage before = panel.grab().toImage();
    // Gives the block a focus to take away, or the hasFocus() check below would prove nothing.
    box.setFocus();

    panel.SetInputEnabled(false);
    QVERIFY(box.isEnabled());  // not disabled the Qt way, which would grey it
    QCOMPARE(panel.grab().toImage(), before);
    QVERIFY(!box.hasFocus());
    QTest::mouseClick(&button, Qt::LeftButton);
    // QTest sends these keys straight to box, so the lost focus alone would not stop them. The
    // block has to, and before key_down is called.
    QTest::keyClicks(&box, "ab");
    QCOMPARE(clicks, 0);
    QCOMPARE(keys, 0);
    QCOMPARE(box.text(), QString());

    panel.SetInputEnabled(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::keyClicks(&box, "ab");
    QCOMPARE(clicks, 1);
    QCOMPARE(keys, 2);
    QCOMPARE(box.text(), QStringLiteral("ab"));
  }

  void keyDownHandlerMaySwallowTheKey() {
    forms::TextBox box;
    box.events.key_down = [](int& code, int) {
      // The code comes by reference, and setting it to 0 drops the key. It names the key and not
      // the character, so a typed lowercase "a" arrives as 'A'.
      if (code == 'A') code = 0;
    };
    QTest::keyClicks(&box, "abc");
    QCOMPARE(box.text(), QStringLiteral("bc"));
  }

  void pictureClipCutsRowByRow() {
    // The chapter strips: 83 x 789, 49 rows of 16 pixels, the last 5 rows in no cell.
    QImage strip(83, 789, QImage::Format_RGB32);
    // Red holds the 16-pixel row a pixel belongs to and green its column. The 5 leftover rows
    // carry red 49, so they would be noticed in any cell.
    for (int y = 0; y < 789; ++y)
      for (int x = 0; x < 83; ++x) strip.setPixel(x, y, qRgb(y / 16, x, 0));
    forms::PictureClip clip;
    clip.SetPicture(QPixmap::fromImage(strip));
    clip.SetRows(49);
    clip.SetCols(1);
    // 789 / 49 = 16 in whole pixels, and 49 * 16 = 784 leaves the last 5 rows over.
    QCOMPARE(clip.cell_height(), 16);
    QCOMPARE(clip.cell_count(), 49);
    const QImage last = clip.Cell(48).toImage();
    QCOMPARE(last.size(), QSize(83, 16));
    QCOMPARE(qRed(last.pixel(0, 0)), 48);
    // Cell 48 spans strip rows 768 to 783, so both its first and its last row have red 48.
    QCOMPARE(qRed(last.pixel(0, 15)), 48);
    QVERIFY(clip.Cell(49).isNull());
    QVERIFY(clip.Cell(-1).isNull());
    // A 2 x 3 grid counts across first.
    clip.SetRows(2);
    clip.SetCols(3);
    // Cells are 83 / 3 = 27 wide and 789 / 2 = 394 high. Index 4 is row 1, column 1, whose corner
    // is (27, 394).
    QCOMPARE(clip.Cell(4).toImage().pixel(0, 0), strip.pixel(27, 394));
    // Grids the strip cannot hold give no cells.
    for (auto [r, c] : {std::pair{0, 1}, {1, 0}, {-3, 1}, {790, 1}, {1, 84}}) {
      // 790 rows in 789 pixels, or 84 columns in 83, would make cells 0 pixels high or wide.
      clip.SetRows(r);
      clip.SetCols(c);
      QCOMPARE(clip.cell_count(), 0);
      QVERIFY(clip.Cell(0).isNull());
    }
    forms::PictureClip empty;
    QVERIFY(empty.Cell(0).isNull());
  }

  void modalShowReturnsWhenTheFormHides() {
    auto* form = new forms::Form;
    form->resize(50, 50);
    // Queued before ShowModal, which does not return until the form hides. The timer can fire only
    // once the modal loop is running.
    QTimer::singleShot(0, form, [form] { form->hide(); });
    form->ShowModal();
    QVERIFY(!form->isVisible());
    delete form;
  }

  void unloadInsideAHandlerDefersDeletion() {
    // On the heap because Unload deletes the form. The QPointer turns null at that moment, which
    // lets the test see when it happens.
    QPointer<forms::Form> form = new forms::Form;
    form->resize(50, 50);
    bool unloaded = false;
    form->unload = [&] { unloaded = true; };
    form->key_down = [&](int& code, int) {
      if (code == forms::VK_ESCAPE) {
        form->Unload();
        // The handler still runs on a live object.
        QVERIFY(form->unloading());
      }
    };
    // keyClick sends a press and then a release, so the release follows the Unload made by the
    // press handler, another reason for the form to outlive it.
    QTimer::singleShot(0, form, [&] { QTest::keyClick(form.data(), Qt::Key_Escape); });
    form->ShowModal();
    QVERIFY(unloaded);
    QVERIFY(!form.isNull());
    // The deletion waits for the event loop, which QTRY_VERIFY keeps running while it polls.
    QTRY_VERIFY(form.isNull());
  }

  void deactivateOnlyForAnotherForm() {
    forms::Form a;
    a.resize(50, 50);
    int deactivations = 0;
    a.deactivate = [&] { ++deactivations; };
    a.ShowModeless();
    QVERIFY(QTest::qWaitForWindowActive(&a));

    QWidget box;  // stands for a message box of the form's own
    box.resize(20, 20);
    box.show();
    box.activateWindow();
    // Without waiting until box is active, the count of 0 below could hold merely because nothing
    // had changed yet.
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QCOMPARE(deactivations, 0);

    // The form must be active again before b can take activation from it. The final count of 1
    // then belongs to b alone.
    a.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&a));
    forms::Form b;
    b.resize(30, 30);
    b.ShowModeless();
    QVERIFY(QTest::qWaitForWindowActive(&b));
    QCOMPARE(deactivations, 1);
  }

  void ownedFormsAreWindowsAboveTheirOwner() {
    forms::Form owner;
    auto* owned = new forms::Form(&owner);
    // A widget with a parent is normally drawn inside it, so two things are checked: the form is a
    // window of its own, and it still has owner as its parent.
    QVERIFY(owned->isWindow());
    QCOMPARE(owned->parentWidget(), &owner);
    QVERIFY(owned->windowFlags() & Qt::FramelessWindowHint);
    QPointer<forms::Form> gone = owned;
    owned->Unload();
    QTRY_VERIFY(gone.isNull());
  }

  void timerTicksOnlyWhenEnabledWithAnInterval() {
    forms::Timer t;
    int ticks = 0;
    t.tick = [&] { ++ticks; };
    // A plain QTimer with interval 0 fires on every pass of the event loop, whereas here 0 has to
    // mean stopped.
    t.SetEnabled(true);  // no interval yet: nothing
    QTest::qWait(30);
    QCOMPARE(ticks, 0);
    t.SetInterval(1);
    // Setting the interval on an enabled timer starts it, and more than two ticks show that it
    // repeats.
    QTRY_VERIFY(ticks > 2);
    t.SetInterval(0);
    const int stopped = ticks;
    QTest::qWait(30);
    QCOMPARE(ticks, stopped);
    // The timer is still enabled, so this starts it again. It is disabled before the event loop
    // runs, and no tick may slip through.
    t.SetInterval(1);
    t.SetEnabled(false);
    QTest::qWait(30);
    QCOMPARE(ticks, stopped);
  }

  void readMeShowsLocalFilesAndAnErrorPage() {
    QTemporaryDir dir;
    const QString page = dir.filePath("eTovaskReadMe.htm");
    QFile f(page);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<html><body><p>說明</p><img src=\"http://example.invalid/x.png\"></body></html>");
    // Closing writes the buffered bytes out, so that Navigate finds the whole page on disk.
    f.close();
    forms::ReadMeBrowser b;
    QVERIFY(b.Navigate(page));
    // The page names no character set, so this also checks how its bytes are decoded. The image it
    // refers to cannot be fetched and must not make the page fail.
    QVERIFY(b.toPlainText().contains(QStringLiteral("說明")));
    QVERIFY(!b.showing_error());
    QVERIFY(!b.Navigate(dir.filePath("missing.htm")));
    QVERIFY(b.showing_error());
    QVERIFY(!b.Navigate(dir.path()));  // a folder is no page
  }

  void designFontMapsToTheMingFace() {
    QCOMPARE(forms::FaceFor(QStringLiteral("新細明體")), QStringLiteral("AR PL UMing TW"));
    forms::InstallFontSubstitutes();
    const QFont f = forms::DesignFont(QStringLiteral("新細明體"), 12);
    // QFontInfo reports the face really used and not the one requested, so this check needs that
    // font installed on the machine.
    QCOMPARE(QFontInfo(f).family(), QStringLiteral("AR PL UMing TW"));
    QCOMPARE(f.pointSizeF(), 12.0);
  }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(FormsTest)
#include "forms_test.moc"
