// The query dialogs end to end over the small demo dictionary with the real controls: 國 found by
// its radical and residual strokes, by its total strokes, by pinyin, by zhuyin typed on the
// on-screen keyboard and by its stroke order. Screenshots go to ETOVASK_SCREENSHOT_DIR when set.
#include <QApplication>
#include <QTest>

#include "main/app/control_set.h"
#include "main/app/main_window.h"
#include "main/app/query_dialogs.h"
#include "main/text_rules.h"
#include "resources/query_charts.h"
#include "tests/main/e2e_support.h"

class QueryE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    ETOVASK_E2E_PREPARE(&data_, &messages_);
  }

  void findGuoByEveryDialog() {
    std::string error;
    std::unique_ptr<mainapp::ControlSet> controls = mainapp::ControlSet::Create(&error);
    QVERIFY2(controls != nullptr, error.c_str());
    mainapp::StartOptions options;
    options.program_folder = qEnvironmentVariable("ETOVASK_BIN_DIR").toStdString();
    options.dictionary_folder = data_.toStdString();
    options.screen_width = 1024;
    options.screen_height = 768;
    auto* window = new mainapp::MainWindow(controls->hosted(), options);
    controls->Attach(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->Start());
    auto& s = window->state();
    auto HasGuo = [&] {
      for (const auto& r : s.rows)
        if (r.visible && r.Text1 == u"0-570b") return true;
      return false;
    };
    // Pages through the results until 國's row shows.
    auto FindGuo = [&] {
      for (int page = 0; page < 200 && !HasGuo(); ++page) {
        if (!window->logic().ForwardActive()) break;
        window->logic().Forward();
      }
      window->Sync();
      return HasGuo();
    };

    // Radical 囗 with 8 residual strokes.
    auto* rad = new mainapp::RadicalDialog(window);
    rad->show();
    QVERIFY(QTest::qWaitForWindowExposed(rad));
    resources::ChartCell guo{};
    for (const resources::ChartCell& c : resources::RadicalChartLayout().cells)
      if (c.code == u'囗') guo = c;
    rad->PressChart(guo.left + 10, guo.top + 10);
    QCOMPARE(rad->picked_text(), QStringLiteral("囗"));
    rad->start_box()->setText(QStringLiteral("8"));
    e2e::Shot(rad, "q-1-radical");
    QVERIFY(rad->Ok());
    QVERIFY(s.BuShouTai);
    QVERIFY(FindGuo());
    QTest::qWait(50);
    e2e::Shot(window, "q-1-radical-results");

    // Total strokes 11, traditional forms.
    auto* total = new mainapp::RadicalDialog(window);
    total->ChooseTotalWay();
    total->ChooseForm(6);
    total->total_box()->setText(QStringLiteral("11"));
    QVERIFY(total->Ok());
    QVERIFY(s.ZongBiHuaTai);
    QVERIFY(FindGuo());

    // Pinyin guo, second tone.
    window->logic().QueryButton(mainlogic::QueryKind::kPinyin);
    mainapp::PinyinDialog* reading = window->ReadingDialog();
    QVERIFY(reading != nullptr);
    reading->ChoosePinyinWay();
    reading->text_box()->setText(QStringLiteral("guo"));
    reading->tone_list()->setCurrentIndex(1);
    QVERIFY(reading->ZhuYinOk());
    QVERIFY(s.YinDuTai && s.commands_enabled);
    QVERIFY(FindGuo());
    QTest::qWait(50);

    // Zhuyin ㄍㄨㄛˊ typed on the keyboard, Enter on the keyboard.
    window->logic().QueryButton(mainlogic::QueryKind::kZhuyin);
    reading = window->ReadingDialog();
    QVERIFY(reading != nullptr);
    mainapp::ZhuyinKeyboard* kb = reading->keyboard();
    QVERIFY(kb->table_loaded());
    for (int key : {12, 26, 17, 5}) kb->ClickKey(key);
    e2e::Shot(kb, "q-3-keyboard");
    kb->ClickKey(41);
    QVERIFY(s.ZhuYinTai && s.commands_enabled);
    QVERIFY(FindGuo());
    QTest::qWait(50);
    e2e::Shot(window, "q-3-zhuyin-results");

    // The stroke order of 國 as the information page shows it, entered with the stroke buttons.
    int row = 0;
    while (row < 2 && s.rows[static_cast<size_t>(row)].Text1 != u"0-570b") ++row;
    QVERIFY(window->logic().SelectRow(row));
    window->Sync();
    QTest::qWait(50);
    e2e::Shot(window, "q-4-information");
    const std::u16string digits = mainlogic::StrokeGlyphsToDigits(s.Text2[3]);
    QVERIFY2(digits.size() >= 8, QString::fromStdU16String(s.Text2[3]).toUtf8());
    auto* order = new mainapp::OrderDialog(window);
    order->ChooseMainland();  // the information page's left half shows the Mainland forms
    for (char16_t d : digits) order->ClickStroke(d - u'1');
    e2e::Shot(order, "q-4-order");
    const bool order_found = order->Ok();
    QVERIFY2(order_found, (QString::fromStdU16String(digits) + " " + QString::number(messages_.size())).toUtf8());
    QVERIFY(s.BiShunTai);
    QVERIFY(FindGuo());

    QVERIFY2(messages_.empty(), messages_.empty() ? "" : QString::fromStdU16String(messages_[0]).toUtf8());
    QTest::qWait(20);
    controls->Attach(nullptr);
    delete window;
  }

 private:
  QString data_;
  std::vector<std::u16string> messages_;
};

ETOVASK_E2E_MAIN(QueryE2eTest)

#include "query_e2e_test.moc"
