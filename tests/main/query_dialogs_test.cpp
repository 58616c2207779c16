// The radical, reading and stroke-order dialogs and the zhuyin keyboard over the main window with
// fake controls and the table files the build writes, driven by their methods and by real mouse
// and key events. Screenshots of each dialog go to ETOVASK_SCREENSHOT_DIR when it is set.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "fakes.h"
#include "gui_test_support.h"
#include "main/app/main_window.h"
#include "main/app/query_dialogs.h"
#include "platform/messages.h"
#include "platform/string_table.h"
#include "resources/query_charts.h"
#include "resources/strings.h"

using namespace mainlogic;
using namespace mainlogic::testing;
using namespace mainapp;

namespace {

std::u16string S(int id) { return platform::LoadString(static_cast<uint32_t>(id)); }

resources::ChartCell CellOf(char16_t code) {
  for (const resources::ChartCell& c : resources::RadicalChartLayout().cells)
    if (c.code == code) return c;
  return {};
}

}  // namespace

class QueryDialogsTest : public QObject {
  Q_OBJECT

 private:
  void Shot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("ETOVASK_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
  }

  std::unique_ptr<MainWindow> NewWindow(const std::string& folder = std::string()) {
    hosted_ = HostedControls{};
    for (int i = 0; i < 8; ++i) hosted_.displays[static_cast<size_t>(i)] = &rig_->displays[static_cast<size_t>(i)];
    hosted_.search = &rig_->search;
    hosted_.sound = &rig_->sound;
    hosted_.initial = [](const std::u16string&) { return true; };
    StartOptions options;
    options.program_folder = folder.empty() ? folder_ : folder;
    options.dictionary_folder = "/nonexistent";
    options.screen_width = 1024;
    options.screen_height = 768;
    auto w = std::make_unique<MainWindow>(hosted_, options);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) return nullptr;
    return w;
  }

 private slots:
  void initTestCase() {
    folder_ = qEnvironmentVariable("ETOVASK_BIN_DIR").toStdString();
    if (!QFile::exists(QString::fromStdString(folder_ + "/scrollbushoubmp.dat")))
      QSKIP("the query tables are not built");
    resources::RegisterMainStrings();
    platform::SetUiLanguage(platform::kLangZhTw);
    platform::SetMessageSink([this](const platform::MessageRequest& m) {
      messages_.push_back(m.text);
      owners_.push_back(m.owner);
      if (on_message_) on_message_();
      return platform::IDOK;
    });
  }

  void init() {
    rig_ = std::make_unique<Rig>();
    messages_.clear();
    owners_.clear();
    on_message_ = nullptr;
    const std::vector<int32_t> found = {500, 501, 502, 503};
    rig_->search.finds["rad:" + std::to_string(0x56D7) + ":8:8:1"] = found;
    rig_->search.finds["stroke:11:0"] = found;
    rig_->search.finds["zhuyin:" + Narrow(u"ㄍㄨㄛ\u02CA")] = found;
    rig_->search.finds["order:125:1"] = found;
  }

  void radicalDialogPicksScrollsAndSearches() {
    auto window = NewWindow();
    QVERIFY(window != nullptr);
    auto* d = new RadicalDialog(window.get());
    d->CenterOnScreen();
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY(!d->Ok());  // nothing picked
    QCOMPARE(messages_.back(), S(133));
    QCOMPARE(d->start_box()->text(), QStringLiteral("0"));

    // The last radical is only reached at the end of the scroll.
    QCOMPARE(d->scroll_bar()->maximum(), 9800);
    QCOMPARE(d->scroll_bar()->singleStep(), 315);
    const resources::ChartCell yue = CellOf(u'龠');
    QVERIFY(yue.top > 167);
    d->scroll_bar()->setValue(9800);
    d->PressChart(yue.left + 10, yue.top + 10 - 9800 / 15);
    QCOMPARE(d->picked_radical(), 0x9FA0);
    Shot(d, "radical-0-end");
    const resources::ChartCell guo = CellOf(u'囗');
    d->scroll_bar()->setValue(1575);  // 105 pixels
    d->PressChart(guo.left + 10, guo.top + 10 - 105);
    QCOMPARE(d->picked_radical(), 0x56D7);
    QCOMPARE(d->picked_text(), QStringLiteral("囗"));
    Shot(d, "radical-1-picked");
    d->PressChart(231, 10);  // right of the last column: the pick is cleared
    QCOMPARE(d->picked_radical(), 0);
    QVERIFY(d->picked_text().isEmpty());
    d->PressChart(guo.left + 10, guo.top + 10 - 105);

    // The total-strokes way disables the radical's controls and ignores the pick.
    d->ChooseTotalWay();
    QVERIFY(!d->start_box()->isEnabled() && !d->scroll_bar()->isEnabled() && d->total_box()->isEnabled());
    d->ChooseForm(6);
    d->total_box()->setText(QStringLiteral("abc"));
    QVERIFY(!d->Ok());
    QCOMPARE(messages_.back(), S(147));
    d->ChooseRadicalWay();
    QVERIFY(d->start_box()->isEnabled() && !d->total_box()->isEnabled());
    d->start_box()->setText(QStringLiteral("8"));
    QVERIFY(d->Ok());
    QCOMPARE(rig_->search.log.front(), std::string("SearchRadStroke(22231,8,8,1,0,3)"));
    QVERIFY(d->unloading());
    auto& s = window->state();
    QVERIFY(s.BuShouTai && s.jieguoclick && !s.xinxi_enabled);
    QCOMPARE(s.findjilu, 4);
    QTest::qWait(20);
    Shot(window.get(), "radical-2-results");

    // The total way on a fresh dialog, traditional forms.
    auto* t = new RadicalDialog(window.get());
    t->ChooseTotalWay();
    t->ChooseForm(6);
    t->total_box()->setText(QStringLiteral(" 11 "));
    QVERIFY(t->Ok());
    QVERIFY(s.ZongBiHuaTai && !s.BuShouTai);
    QTest::qWait(20);
  }

  void readingDialogDisablesTheWindowAndTheKeyboardTypes() {
    auto window = NewWindow();
    QVERIFY(window != nullptr);
    auto& s = window->state();
    window->logic().QueryButton(QueryKind::kPinyin);
    PinyinDialog* d = window->ReadingDialog();
    QVERIFY(d != nullptr);
    QVERIFY(!s.commands_enabled);
    ZhuyinKeyboard* kb = d->keyboard();
    QVERIFY(kb != nullptr && kb->table_loaded());
    QVERIFY(kb->isVisible() && !d->pinyin_mode());
    QCOMPARE(d->tone_list()->count(), 5);
    QCOMPARE(d->tone_list()->itemText(4), QString::fromStdU16String(S(137)));

    // ㄅㄚㄥ with the caret after ㄚ; the key ㄧ goes in at the caret.
    d->text_box()->setText(QStringLiteral("ㄅㄚㄥ"));
    d->text_box()->setCursorPosition(2);
    kb->ClickKey(16);
    QCOMPARE(d->text_box()->text(), QStringLiteral("ㄅㄚㄧㄥ"));
    QCOMPARE(d->text_box()->cursorPosition(), 3);
    kb->ClickKey(43);  // Backspace
    QCOMPARE(d->text_box()->text(), QStringLiteral("ㄅㄚㄥ"));
    d->text_box()->setCursorPosition(0);
    kb->ClickKey(43);
    QCOMPARE(d->text_box()->text(), QStringLiteral("ㄅㄚㄥ"));
    // Tone keys choose the tone and type nothing.
    kb->ClickKey(3);
    QCOMPARE(d->tone_list()->currentIndex(), 3);
    QCOMPARE(d->text_box()->text(), QStringLiteral("ㄅㄚㄥ"));
    kb->PressKey(12);
    Shot(kb, "keyboard-pressed");
    kb->ReleaseKey(12);

    // Esc hides only the keyboard; the zhuyin option shows it again with an empty box.
    kb->ClickKey(42);
    QVERIFY(!kb->isVisible() && d->isVisible());
    d->ChoosePinyinWay();
    QVERIFY(d->pinyin_mode() && d->text_box()->text().isEmpty());
    QCOMPARE(d->tone_list()->currentIndex(), 3);
    d->ChooseZhuyinWay();
    QVERIFY(kb->isVisible());

    // Enter on the keyboard with nothing typed: message 131 with the keyboard disabled meanwhile.
    bool kb_enabled_during_box = true;
    on_message_ = [&] { kb_enabled_during_box = kb->isEnabled(); };
    kb->ClickKey(41);
    QCOMPARE(messages_.back(), S(131));
    QVERIFY(!kb_enabled_during_box);
    QVERIFY(kb->isEnabled());
    on_message_ = nullptr;
    QVERIFY(!s.commands_enabled);

    for (int key : {12, 26, 17}) kb->ClickKey(key);  // ㄍㄨㄛ
    kb->ClickKey(5);                                 // ˊ
    QCOMPARE(d->text_box()->text(), QStringLiteral("ㄍㄨㄛ"));
    Shot(d, "reading-1-typed");
    kb->ClickKey(41);
    QVERIFY(d->unloading());
    QVERIFY(s.ZhuYinTai && s.commands_enabled);
    QVERIFY(s.xinxi_enabled && s.xianshi_enabled);  // enabled again by the dialog's unloading
    QCOMPARE(s.memory.szZhuYin, std::u16string(u"ㄍㄨㄛ\u02CA"));
    QTest::qWait(20);
    QVERIFY(window->ReadingDialog() == nullptr);

    // Cancel also gives the commands back.
    window->logic().QueryButton(QueryKind::kPinyin);
    QVERIFY(!s.commands_enabled);
    window->ReadingDialog()->Cancel();
    QVERIFY(s.commands_enabled);
    QTest::qWait(20);
  }

  void damagedTablesPickNothingAndTypeNothing() {
    QTemporaryDir dir;
    QFile radical(dir.path() + "/scrollbushoubmp.dat");
    QVERIFY(radical.open(QIODevice::WriteOnly));
    radical.write(QByteArray(17, '\x01'));  // one record and a byte: damaged
    radical.close();
    QFile keys(dir.path() + "/zhuyinUnicode.dat");
    QVERIFY(keys.open(QIODevice::WriteOnly));
    keys.write(QByteArray(100, '\x05'));  // short
    keys.close();
    auto window = NewWindow(dir.path().toStdString());
    QVERIFY(window != nullptr);
    auto* d = new RadicalDialog(window.get());
    const resources::ChartCell guo = CellOf(u'囗');
    d->PressChart(guo.left + 10, guo.top + 10);
    QCOMPARE(d->picked_radical(), 0);
    QVERIFY(!d->Ok());
    QCOMPARE(messages_.back(), S(133));
    d->Cancel();

    window->logic().QueryButton(QueryKind::kZhuyin);
    PinyinDialog* r = window->ReadingDialog();
    QVERIFY(r != nullptr && !r->keyboard()->table_loaded());
    r->text_box()->setText(QStringLiteral("ㄅㄚ"));
    r->text_box()->setCursorPosition(0);
    r->keyboard()->ClickKey(0);  // types nothing, the caret still moves on
    QCOMPARE(r->text_box()->text(), QStringLiteral("ㄅㄚ"));
    QCOMPARE(r->text_box()->cursorPosition(), 1);
    r->Cancel();
    QVERIFY(window->state().commands_enabled);
    QTest::qWait(20);
  }

  void orderDialogEntersStrokesAtTheCaret() {
    auto window = NewWindow();
    QVERIFY(window != nullptr);
    auto* d = new OrderDialog(window.get());
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY(!d->Ok());
    QCOMPARE(messages_.back(), S(136));
    for (int k : {0, 1, 4}) d->ClickStroke(k);
    QCOMPARE(d->text_box()->text(), QStringLiteral("一〡乙"));
    d->text_box()->setCursorPosition(0);
    QTest::keyClick(d->text_box(), Qt::Key_Backspace);  // nothing before the caret
    QTest::keyClicks(d->text_box(), QStringLiteral("a1"));  // the box is locked
    QCOMPARE(d->text_box()->text(), QStringLiteral("一〡乙"));
    d->ClickStroke(2);
    QCOMPARE(d->text_box()->text(), QStringLiteral("╯一〡乙"));
    QTest::keyClick(d->text_box(), Qt::Key_Backspace);
    QCOMPARE(d->text_box()->text(), QStringLiteral("一〡乙"));
    d->text_box()->setCursorPosition(3);
    QTest::keyClick(d->text_box(), Qt::Key_Delete);  // nothing after the caret
    QCOMPARE(d->text_box()->text(), QStringLiteral("一〡乙"));
    QVERIFY(!d->new_form());
    QVERIFY(!d->Ok());  // traditional forms: nothing found
    QCOMPARE(rig_->search.log.back(), std::string("SearchOrder(125,0,0,3)"));
    QCOMPARE(messages_.back(), S(131));
    d->ChooseMainland();
    Shot(d, "order-1-strokes");
    QVERIFY(d->Ok());
    QVERIFY(window->state().BiShunTai);
    QTest::qWait(20);
  }

  // Every dialog is a dialog window transient for the main window (the keyboard for its reading
  // dialog, and on top): above its owner and out of the task bar.
  void dialogsAreWindowsOwnedByTheirForm() {
    auto window = NewWindow();
    QVERIFY(window != nullptr);
    QWindow* main = window->windowHandle();
    QCOMPARE(window->windowType(), Qt::Window);
    for (const char* button : {"shuru", "Picture2", "Picture4", "Exitform"}) {
      QWindow* parent = nullptr;
      Qt::WindowType type = Qt::Widget;
      guitest::WhenModal([&](QWidget* dialog) {
        type = dialog->windowType();
        parent = dialog->windowHandle()->transientParent();
        QTest::keyClick(dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog, Qt::Key_Escape);
      });
      QTest::mouseClick(guitest::Control(window.get(), button), Qt::LeftButton);
      QCOMPARE(type, Qt::Dialog);
      QVERIFY2(parent == main, button);
    }
    QTest::mouseClick(guitest::Control(window.get(), "Picture3"), Qt::LeftButton);
    PinyinDialog* reading = window->ReadingDialog();
    QVERIFY(reading != nullptr && reading->isVisible());
    QCOMPARE(reading->windowType(), Qt::Dialog);
    QCOMPARE(reading->windowHandle()->transientParent(), main);
    ZhuyinKeyboard* kb = reading->keyboard();
    QVERIFY(kb->isVisible());
    QCOMPARE(kb->windowHandle()->transientParent(), reading->windowHandle());
    QVERIFY(kb->windowFlags() & Qt::WindowStaysOnTopHint);
    reading->Cancel();
    QTest::qWait(20);
  }

  // A message box belongs to the form whose action raised it.
  void messageBoxesBelongToTheirForm() {
    auto window = NewWindow();
    QVERIFY(window != nullptr);
    struct Case {
      const char* button;  // opens the dialog
      const char* ok;      // its OK
      int message;
    };
    for (Case c : {Case{"shuru", "Image7", 132}, {"Picture2", "bushouok", 133}, {"Picture4", "Image8", 136}}) {
      messages_.clear();
      owners_.clear();
      const void* dialog_shown = nullptr;
      guitest::WhenModal([&](QWidget* dialog) {
        dialog_shown = dialog;
        QTest::mouseClick(guitest::Control(dialog, c.ok), Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Escape);
      });
      QTest::mouseClick(guitest::Control(window.get(), c.button), Qt::LeftButton);
      QCOMPARE(messages_, std::vector<std::u16string>{S(c.message)});
      QVERIFY2(owners_[0] == dialog_shown && dialog_shown != nullptr, c.button);
    }
    // Enter on the zhuyin keyboard with nothing typed: the reading dialog's box.
    messages_.clear();
    owners_.clear();
    QTest::mouseClick(guitest::Control(window.get(), "Picture3"), Qt::LeftButton);
    PinyinDialog* reading = window->ReadingDialog();
    QVERIFY(reading != nullptr);
    QTest::mouseClick(reading->keyboard()->key(41), Qt::LeftButton);
    QCOMPARE(messages_, std::vector<std::u16string>{S(131)});
    QCOMPARE(owners_[0], static_cast<const void*>(reading));
    reading->Cancel();
    QTest::qWait(20);
  }

  // The stroke box shows its caret, which the user moves to put a stroke in the middle; only the
  // stroke buttons, Backspace and Delete change its text.
  void strokeBoxShowsItsCaretAndStaysLocked() {
    auto window = NewWindow();
    QVERIFY(window != nullptr);
    QApplication::setCursorFlashTime(0);  // a caret that does not blink
    auto* d = new OrderDialog(window.get());
    d->show();
    d->activateWindow();
    QTRY_COMPARE(QGuiApplication::focusWindow(), d->windowHandle());
    auto* box = guitest::Control<forms::TextBox>(d, "Text1");
    auto stroke = [&](const char* image) { QTest::mouseClick(guitest::Control(d, image), Qt::LeftButton); };
    stroke("Image3");  // 一
    stroke("Image4");  // 〡
    stroke("Image7");  // 乙
    QCOMPARE(box->text(), QStringLiteral("一〡乙"));
    QVERIFY(box->hasFocus());

    // The caret after the last stroke: a line of the text's colour most of the box high, which no
    // stroke character draws.
    const QRect caret = box->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QImage img = box->grab().toImage();
    int tallest = 0;
    for (int x = std::max(0, caret.left()); x <= caret.right() && x < img.width(); ++x) {
      int dark = 0;
      for (int y = 0; y < img.height(); ++y)
        if (QColor(img.pixel(x, y)).lightness() < 100) ++dark;
      tallest = std::max(tallest, dark);
    }
    QVERIFY2(tallest >= img.height() * 3 / 5, qPrintable(QString::number(tallest)));

    QTest::keyClick(box, Qt::Key_Left);
    QTest::keyClick(box, Qt::Key_Left);
    stroke("Image5");  // ╯ between 一 and 〡
    QCOMPARE(box->text(), QStringLiteral("一╯〡乙"));
    QCOMPARE(box->cursorPosition(), 2);

    QApplication::clipboard()->setText(QStringLiteral("12345"));
    if (QApplication::clipboard()->supportsSelection())
      QApplication::clipboard()->setText(QStringLiteral("12345"), QClipboard::Selection);
    QTest::keyClicks(box, QStringLiteral("a1"));
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QTest::mouseClick(box, Qt::MiddleButton);
    QCOMPARE(box->text(), QStringLiteral("一╯〡乙"));
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), QStringLiteral("一〡乙"));
    QTest::keyClick(box, Qt::Key_Delete);
    QCOMPARE(box->text(), QStringLiteral("一乙"));
    QCOMPARE(box->cursorPosition(), 1);
    d->Cancel();
    QTest::qWait(20);
    QApplication::setCursorFlashTime(1000);
  }

  // The keyboard moves when dragged by its background with the left button, Shift held or not;
  // the pointer goes back to the default when the button comes up.
  void keyboardDragsByItsBackground() {
    auto window = NewWindow();
    QVERIFY(window != nullptr);
    QTest::mouseClick(guitest::Control(window.get(), "Picture3"), Qt::LeftButton);
    PinyinDialog* reading = window->ReadingDialog();
    QVERIFY(reading != nullptr);
    ZhuyinKeyboard* kb = reading->keyboard();
    QVERIFY(QTest::qWaitForWindowExposed(kb));
    const QPoint background(2, 2);  // left of and above the first keys
    for (Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
      const QPoint from = kb->pos();
      QTest::mousePress(kb, Qt::LeftButton, keys, background);
      QCOMPARE(kb->cursor().shape(), Qt::SizeAllCursor);
      QTest::mouseMove(kb, background + QPoint(40, -25));
      QCOMPARE(kb->pos(), from + QPoint(40, -25));
      QTest::mouseRelease(kb, Qt::LeftButton, keys, background);
      QCOMPARE(kb->cursor().shape(), Qt::ArrowCursor);
    }
    // The right button does not drag.
    const QPoint at = kb->pos();
    QTest::mousePress(kb, Qt::RightButton, {}, background);
    QTest::mouseMove(kb, background + QPoint(30, 30));
    QTest::mouseRelease(kb, Qt::RightButton, {}, background);
    QCOMPARE(kb->pos(), at);
    reading->Cancel();
    QTest::qWait(20);
  }

 private:
  std::string folder_;
  std::unique_ptr<Rig> rig_;
  HostedControls hosted_;
  std::vector<std::u16string> messages_;
  std::vector<const void*> owners_;
  std::function<void()> on_message_;
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QueryDialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "query_dialogs_test.moc"
