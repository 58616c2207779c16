// The program's pictures under real clicks and keys, over the small demo dictionary with the real
// controls: the information page's radical boxes follow the character shown, the radical chart
// offers the Mainland forms and its preview clears on a miss, message boxes speak the program's
// language, and the zhuyin keys look pressed only while they are held. Screenshots go to
// ETOVASK_SCREENSHOT_DIR when it is set.
//
// Places are given in design twips; the window runs at 15 twips per pixel and scale 1, so a place
// is the design's pixel and every click lands on whatever widget the user would hit there.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "main/app/control_set.h"
#include "main/app/main_window.h"
#include "main/app/query_dialogs.h"
#include "main/dialog_logic.h"
#include "platform/forms/picture_clip.h"
#include "platform/forms/widgets.h"
#include "platform/messages.h"
#include "platform/qt_message_sink.h"
#include "platform/qt_translations.h"
#include "platform/string_table.h"
#include "resources/artwork.h"
#include "resources/query_charts.h"
#include "tests/main/e2e_support.h"

namespace {

using Content = forms::PictureButton::Content;

const QColor kInfoBack(255, 244, 227);    // the information page's boxes
const QColor kDialogBox(0xEC, 0xE7, 0xE0);  // the radical dialog's preview
constexpr int kRowTops[3] = {840, 3000, 5280};

QPoint Pixel(int x_twips, int y_twips) { return QPoint(x_twips / 15, y_twips / 15); }

QWidget* At(QWidget* top, int x_twips, int y_twips) { return top->childAt(Pixel(x_twips, y_twips)); }

// A left click at a place of `top`, delivered to the widget there; that widget, or null.
QWidget* ClickAt(QWidget* top, int x_twips, int y_twips) {
  const QPoint p = Pixel(x_twips, y_twips);
  QWidget* w = top->childAt(p);
  if (w != nullptr) QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(top, p));
  return w;
}

QImage Rgb(const QImage& i) { return i.convertToFormat(QImage::Format_RGB32); }
QImage Grab(QWidget* w) { return Rgb(w->grab().toImage()); }

// Cell `index` of a radical strip as a box of `size` on `back` shows it.
QImage StripCell(int strip, int index, const QSize& size, const QColor& back) {
  forms::PictureClip clip;
  clip.SetPicture(resources::LoadBitmap(strip));
  clip.SetCols(resources::kPreviewColumns);
  clip.SetRows(resources::kPreviewRows);
  return Rgb(mainapp::CellPicture(clip.Cell(index), size, back).toImage());
}

resources::ChartCell ChartCellOf(char16_t code) {
  for (const resources::ChartCell& c : resources::RadicalChartLayout().cells)
    if (c.code == code) return c;
  return {};
}

std::u16string Hex(char16_t c) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string h;
  for (int shift = 12; shift >= 0; shift -= 4) h.push_back(kDigits[(c >> shift) & 0xF]);
  return h;
}

// The whole screen, as a user sees it (meaningful on a real display such as Xvfb).
void ScreenShot(const char* name) {
  const QString dir = qEnvironmentVariable("ETOVASK_SCREENSHOT_DIR");
  QScreen* screen = QGuiApplication::primaryScreen();
  if (dir.isEmpty() || screen == nullptr || QGuiApplication::platformName() == "offscreen") return;
  QDir().mkpath(dir);
  screen->grabWindow(0).save(dir + "/" + name + ".png");
}

}  // namespace

class PicturesE2eTest : public QObject {
  Q_OBJECT

 private:
  mainlogic::MainState& s() { return window_->state(); }

  int RowOf(const std::u16string& code) {
    for (int r = 0; r < 3; ++r)
      if (s().rows[size_t(r)].visible && s().rows[size_t(r)].Text1 == code) return r;
    return -1;
  }

  // Pages through the results (with the Forward button) until `code`'s row shows.
  int PageTo(const std::u16string& code) {
    for (int page = 0; page < 100 && RowOf(code) < 0 && window_->logic().ForwardActive(); ++page) {
      if (ClickAt(window_, 9390 + 150, 230 + 150) == nullptr) break;
    }
    return RowOf(code);
  }

  forms::PictureButton* RadicalBox(bool mainland) {
    // Inside the information page (top 840): the Mainland box at 1365, 1485 and the traditional
    // one at 5390, 1500, each 975 x 300.
    return dynamic_cast<forms::PictureButton*>(mainland ? At(window_, 1365 + 487, 840 + 1485 + 150)
                                                        : At(window_, 5390 + 487, 840 + 1500 + 150));
  }

  mainapp::RadicalDialog* OpenRadicalDialog() {
    // The toolbar opens it modally; the test shows it the same way without a nested loop.
    auto* rad = new mainapp::RadicalDialog(window_);
    rad->CenterOnScreen();
    rad->show();
    return QTest::qWaitForWindowExposed(rad) ? rad : nullptr;
  }

 private slots:
  void initTestCase() {
    ETOVASK_E2E_PREPARE(&data_, &messages_);
    const std::string program = qEnvironmentVariable("ETOVASK_BIN_DIR").toStdString();
    std::string table_error;
    QVERIFY2(mainlogic::ReadRadicalTable(program, &table_, &table_error), table_error.c_str());

    std::string create_error;
    controls_ = mainapp::ControlSet::Create(&create_error);
    QVERIFY2(controls_ != nullptr, create_error.c_str());
    mainapp::StartOptions options;
    options.program_folder = program;
    options.dictionary_folder = data_.toStdString();
    options.screen_width = 1024;
    options.screen_height = 768;
    window_ = new mainapp::MainWindow(controls_->hosted(), options);
    controls_->Attach(window_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    QVERIFY(window_->Start());
  }

  void cleanupTestCase() {
    if (controls_) controls_->Attach(nullptr);
    delete window_;
  }

  // Each character's row clicked on the results page: both radical boxes show that character's
  // radicals, also where the one before had another (国's 囗, then 马's own Mainland form).
  void informationPageShowsTheRadicalsOfTheCharacterShown() {
    const struct {
      QString typed;
      std::u16string code;
      char16_t mainland, traditional;
    } cases[] = {
        {QStringLiteral("国"), u"0-56fd", u'囗', u'囗'},
        {QStringLiteral("马"), u"0-9a6c", u'马', u'馬'},
        {QStringLiteral("國"), u"0-570b", u'囗', u'囗'},
    };
    for (const auto& c : cases) {
      const QByteArray what = c.typed.toUtf8();
      QVERIFY2(window_->TypeInInputDialog(c.typed, false), what.constData());
      const int row = RowOf(c.code);
      QVERIFY2(row >= 0, what.constData());
      ClickAt(window_, 240 + 150, 830 + kRowTops[row] + 150);
      QVERIFY2(s().xinxiclick, what.constData());
      QCOMPARE(s().Text2[27], c.code);
      for (bool mainland : {true, false}) {
        const QByteArray where = what + (mainland ? " Mainland" : " traditional");
        forms::PictureButton* box = RadicalBox(mainland);
        QVERIFY2(box != nullptr && box->isVisible(), where.constData());
        QCOMPARE(box->content(), Content::kUnnumbered);
        const char16_t radical = mainland ? c.mainland : c.traditional;
        const int32_t cell = mainlogic::FindRadicalCell(table_, Hex(radical));
        QVERIFY2(cell >= 0, where.constData());
        QVERIFY2(Grab(box) == StripCell(13609, cell, box->size(), kInfoBack), where.constData());
      }
      QTest::qWait(30);
      if (c.mainland == u'马') {
        e2e::Shot(window_, "pictures-1-information-ma");
        ScreenShot("pictures-1-information-ma-screen");
      }
    }
  }

  // The chart scrolled with the keyboard to the Mainland forms: a click on 马's cell picks it, a
  // click between cells clears pick and preview, OK without a pick answers message 133, 马 in
  // traditional forms finds nothing, and 马 with 0 residual strokes in Mainland forms finds 马.
  void radicalChartSearchesByMainlandForms() {
    messages_.clear();
    mainapp::RadicalDialog* rad = OpenRadicalDialog();
    QVERIFY(rad != nullptr);
    QPointer<mainapp::RadicalDialog> alive(rad);
    QScrollBar* bar = dynamic_cast<QScrollBar*>(At(rad, 3900 + 100, 1340 + 1275));
    QCOMPARE(bar, rad->scroll_bar());
    QWidget* chart = At(rad, 450 + 1700, 1370 + 1250);
    QVERIFY(chart != nullptr && chart != bar);

    const resources::ChartCell ma = ChartCellOf(u'马');
    QVERIFY(ma.mainland);
    for (int i = 0; i < 40 && bar->value() < bar->maximum() && ma.top - bar->value() / 15 > 60; ++i)
      QTest::keyClick(bar, Qt::Key_PageDown);
    const double shift = bar->value() / 15.0;  // chart pixels scrolled away
    QVERIFY(ma.top - shift >= 0 && ma.top - shift + resources::kChartCell <= chart->height());
    auto click_chart = [&](double x, double y) {
      QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(int(x), int(std::lround(y - shift))));
    };
    auto pick_ma = [&] {
      click_chart(ma.left + 10, ma.top + 10);
      QCOMPARE(rad->picked_text(), QStringLiteral("马"));
      QCOMPARE(rad->preview()->content(), Content::kUnnumbered);
      QVERIFY(Grab(rad->preview()) == StripCell(13608, ma.preview_cell, rad->preview()->size(), kDialogBox));
    };
    pick_ma();
    QTest::qWait(30);
    e2e::Shot(rad, "pictures-2-radical-chart-mainland");
    ScreenShot("pictures-2-radical-chart-mainland-screen");

    // The heading band of 马's stroke group holds no cell.
    int heading = -1;
    for (const resources::ChartHeading& h : resources::RadicalChartLayout().headings)
      if (h.group == 10) heading = h.top;
    QVERIFY(heading - shift >= 0);
    const QImage background = Rgb(resources::LoadBitmap(136).toImage()).copy(rad->preview()->geometry());
    click_chart(60, heading + 8);
    QCOMPARE(rad->picked_text(), QString());
    QCOMPARE(rad->preview()->content(), Content::kNothing);
    QVERIFY(Grab(rad).copy(rad->preview()->geometry()) == background);

    ClickAt(rad, 4820 + 472, 4855 + 180);  // OK
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_.back(), platform::LoadString(133));
    QVERIFY(alive && alive->isVisible());

    pick_ma();
    // The refused OK has put 0 into the empty start box; typed over, it says the same.
    QCOMPARE(rad->start_box()->text(), QStringLiteral("0"));
    ClickAt(rad, 5550 + 195, 3180 + 160);
    QTest::keyClick(rad->start_box(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(rad->start_box(), "0");
    QCOMPARE(rad->start_box()->text(), QStringLiteral("0"));
    ClickAt(rad, 5600 + 600, 2550 + 187);  // traditional forms: no character has the radical 马
    ClickAt(rad, 4820 + 472, 4855 + 180);
    QCOMPARE(messages_.size(), size_t(2));
    QCOMPARE(messages_.back(), platform::LoadString(131));
    QVERIFY(alive && alive->isVisible());

    ClickAt(rad, 4230 + 600, 2550 + 187);  // Mainland forms
    ClickAt(rad, 4820 + 472, 4855 + 180);
    QCOMPARE(messages_.size(), size_t(2));
    QTRY_VERIFY(alive.isNull() || !alive->isVisible());
    QVERIFY(s().BuShouTai);
    QVERIFY(PageTo(u"0-9a6c") >= 0);
    QTest::qWait(30);
    e2e::Shot(window_, "pictures-2-radical-ma-results");
  }

  // With the program's Qt translation, a message box shown through the real sink reads 確定, and
  // a click on that button closes it.
  void messageBoxButtonsReadInTheProgramsLanguage() {
    QVERIFY(platform::InstallQtTranslations(platform::UiLanguage()));
    QString button, text;
    int boxes = 0;
    platform::MessageSink recorder = platform::SetMessageSink([&](const platform::MessageRequest& r) {
      ++boxes;
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        text = box->text();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok == nullptr) return box->reject();
        if (!QTest::qWaitForWindowExposed(box)) return box->reject();
        QTest::qWait(50);  // drawn on the screen before the screen is taken
        button = ok->text();
        e2e::Shot(box, "pictures-3-message-box");
        ScreenShot("pictures-3-message-box-screen");
        QTest::mouseClick(ok, Qt::LeftButton);
      });
      return platform::ShowQtMessageBox(r);
    });
    mainapp::RadicalDialog* rad = OpenRadicalDialog();
    QVERIFY(rad != nullptr);
    ClickAt(rad, 4820 + 472, 4855 + 180);  // OK with nothing picked
    platform::SetMessageSink(recorder);
    QCOMPARE(boxes, 1);
    QCOMPARE(text, QString::fromStdU16String(platform::LoadString(133)));
    QCOMPARE(button, QStringLiteral("確定"));
    rad->Cancel();
    QTest::qWait(10);
  }

  // Keys pressed and released with the mouse: the pressed picture while held, the bare keyboard
  // again once released, and each click types its symbol.
  void zhuyinKeysLookPressedOnlyWhileHeld() {
    const QSize toolbar = resources::BitmapSize(13807);
    ClickAt(window_, 2265 + toolbar.width() * 15 / 2, 420 + toolbar.height() * 15 / 2);  // 音讀
    mainapp::PinyinDialog* reading = window_->ReadingDialog();
    QVERIFY(reading != nullptr);
    mainapp::ZhuyinKeyboard* kb = reading->keyboard();
    QVERIFY(kb != nullptr);
    QTRY_VERIFY(kb->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(kb));
    forms::PictureClip cells;
    cells.SetPicture(resources::LoadBitmap(16001));
    cells.SetRows(5);
    cells.SetCols(10);
    const QImage bare = Grab(kb);

    // ㄍ ㄨ ㄛ, Backspace, ㄛ again, the second tone.
    for (int key : {12, 26, 17, 43, 17, 5}) {
      forms::PictureButton* b = kb->key(key);
      const QPoint middle = b->rect().center();
      QTest::mousePress(b, Qt::LeftButton, {}, middle);
      QVERIFY2(b->content() != Content::kNothing, QByteArray::number(key));
      QVERIFY(Grab(kb) != bare);
      if (key <= 40) QVERIFY(Grab(b) == Rgb(cells.Cell(key).toImage()));
      QTest::mouseRelease(b, Qt::LeftButton, {}, middle);
      QCOMPARE(b->content(), Content::kNothing);
      QVERIFY2(Grab(kb) == bare, QByteArray::number(key));
    }
    QCOMPARE(reading->text_box()->text(), QStringLiteral("ㄍㄨㄛ"));
    QCOMPARE(reading->tone_list()->currentIndex(), mainlogic::ToneOfKey(5));
    QTest::qWait(30);
    e2e::Shot(kb, "pictures-4-keyboard-after-clicks");
    ScreenShot("pictures-4-keyboard-after-clicks-screen");
    reading->Cancel();
    QTest::qWait(10);
  }

 private:
  QString data_;
  std::vector<std::u16string> messages_;
  std::vector<mainlogic::RadicalCell> table_;
  std::unique_ptr<mainapp::ControlSet> controls_;
  mainapp::MainWindow* window_ = nullptr;
};

ETOVASK_E2E_MAIN(PicturesE2eTest)

#include "pictures_e2e_test.moc"
