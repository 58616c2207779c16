// The main window end to end over fake controls: a user types 國 with relations, sees the rows,
// opens the information page, the book page, browses a section and leaves. Screenshots of each
// step go to ETOVASK_SCREENSHOT_DIR when it is set.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QPainter>
#include <QTest>

#include "fakes.h"
#include "main/app/main_window.h"
#include "platform/forms/scale.h"
#include "platform/messages.h"
#include "platform/string_table.h"
#include "resources/strings.h"

using namespace mainlogic;
using namespace mainlogic::testing;
using namespace mainapp;

namespace {

// A display instance that shows what it was given: a glyph by its index, a page by its length.
class PaintedDisplay : public QWidget, public DisplayControl {
 public:
  explicit PaintedDisplay(int index) : index_(index) { resize(10, 10); }
  int32_t MyGetBuffAddress() override { return 100 + index_; }
  bool MyDispTovaskImage(int32_t r, int32_t n) override {
    glyph_ = 0;
    page_ = r == 0 ? 0 : n - 1000;
    update();
    return r != 0;
  }
  bool MyDispHeader(int32_t, int32_t) override {
    glyph_ = pending_glyph;
    update();
    return true;
  }
  bool MySetDispMode(int16_t m) override {
    mode = m;
    return true;
  }
  bool MySetBKColor(int16_t r, int16_t g, int16_t b) override {
    back_ = QColor(r, g, b);
    update();
    return true;
  }
  void MyReDraw() override { update(); }
  bool MyPrintImage() override { return true; }
  bool MyCopy() override { return true; }
  char32_t pending_glyph = 0;
  int mode = 0;
  int page() const { return page_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), back_);
    p.setPen(Qt::black);
    if (glyph_ != 0) {
      QFont f(QStringLiteral("AR PL UKai TW"));
      f.setPixelSize(std::max(8, height() * 4 / 5));
      p.setFont(f);
      p.drawText(rect(), Qt::AlignCenter, QString::fromUcs4(&glyph_, 1));
    } else if (page_ > 0) {
      p.fillRect(rect().adjusted(8, 8, -8, -8), QColor(235, 235, 228));
      QFont f(QStringLiteral("AR PL UMing TW"));
      f.setPixelSize(22);
      p.setFont(f);
      p.drawText(rect(), Qt::AlignCenter, QStringLiteral("第 %1 頁").arg(page_));
    }
  }

 private:
  int index_;
  QColor back_ = QColor(192, 192, 192);
  char32_t glyph_ = 0;
  int page_ = 0;
};

// The fake search control also tells the glyph displays which character they are about to get.
class GlyphSearch : public FakeSearch {
 public:
  std::array<PaintedDisplay*, 8>* displays = nullptr;
  bool GetHeadBuff(int32_t index, bool n, int32_t slot, int32_t len) override {
    if (displays != nullptr && slot >= 100 && slot < 108) (*displays)[static_cast<size_t>(slot - 100)]->pending_glyph = static_cast<char32_t>(index);
    return FakeSearch::GetHeadBuff(index, n, slot, len);
  }
};

}  // namespace

class MainWindowTest : public QObject {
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
    resources::RegisterMainStrings();
    platform::SetUiLanguage(platform::kLangZhTw);
    platform::SetMessageSink([this](const platform::MessageRequest& m) {
      messages.push_back(m.text);
      return platform::IDOK;
    });
  }

  void typeGuoAndBrowse() {
    GlyphSearch search;
    std::array<PaintedDisplay*, 8> displays{};
    HostedControls hosted;
    std::vector<std::unique_ptr<PaintedDisplay>> owned;
    for (int i = 0; i < 8; ++i) {
      owned.push_back(std::make_unique<PaintedDisplay>(i));
      displays[static_cast<size_t>(i)] = owned.back().get();
      hosted.displays[static_cast<size_t>(i)] = owned.back().get();
      hosted.display_widgets[static_cast<size_t>(i)] = owned.back().get();
    }
    search.displays = &displays;
    // 國 and six of its relatives.
    const char16_t chars[] = u"國国囯圀囶囻圝";
    std::vector<int32_t> found;
    for (int i = 0; i < 7; ++i) {
      const int32_t rec = 700 + i;
      found.push_back(rec);
      auto& f = search.records[rec];
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(chars[i]));
      f[1] = Rig::DecimalOf(1000 + i);
      f[2] = u"0-" + std::u16string(buf, buf + 4);
      f[3] = u"十一畫";
      f[4] = u"囗部";
      f[5] = Rig::DecimalOf(215 + i) + u".0";
      f[6] = u"囗";
      f[7] = u"8";
      f[8] = u"11";
      f[9] = u"囗";
      f[10] = u"8";
      f[11] = u"11";
      f[12] = u"25111213541";
      f[13] = u"25111213541";
      f[14] = u"25111213541";
      f[15] = u"25111213541";
      f[16] = u"guo2";
      f[17] = u"ㄍㄨㄛˊ";
    }
    search.records[700][18] = u"guo5";
    search.records[700][19] = u"˙ㄍㄨㄛ";
    search.finds["word:" + std::to_string(0x570B) + ":127"] = found;
    search.rad_code_new = search.rad_code_old = u"56d7";
    FakeSound sound;
    hosted.search = &search;
    hosted.sound = &sound;
    hosted.initial = [](const std::u16string&) { return true; };
    StartOptions options;
    options.program_folder = QDir::tempPath().toStdString();
    options.dictionary_folder = "/nonexistent";
    options.screen_width = 1024;
    options.screen_height = 768;

    MainWindow window(hosted, options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.Start());
    QCOMPARE(window.geometry(), QRect(112, 84, 800, 600));
    Shot(&window, "1-start");

    for (auto [dialog, name] : {std::pair{window.InputDialogWidget(), "1a-input-dialog"},
                                std::pair{window.ExitDialogWidget(), "1b-exit-dialog"}}) {
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog));
      Shot(dialog, name);
      dialog->hide();
    }
    QVERIFY(window.TypeInInputDialog(QStringLiteral("國"), true));
    auto& s = window.state();
    QVERIFY(s.ShuRuTai && s.jieguoclick);
    QCOMPARE(s.rows[0].Text1, std::u16string(u"0-570b"));
    QVERIFY(s.rows[2].visible);
    Shot(&window, "2-results");

    QVERIFY(window.logic().SelectRow(0));
    window.Sync();
    QVERIFY(s.xinxiclick);
    QCOMPARE(s.Text2[3], std::u16string(u"〡乙一一一〡一╯乙ㄟ一"));
    Shot(&window, "3-information");

    window.logic().BookTab();
    window.Sync();
    QCOMPARE(displays[0]->page(), 215);
    window.logic().Forward();
    window.Sync();
    QCOMPARE(displays[0]->page(), 216);
    Shot(&window, "4-book-page");

    window.logic().BrowseTab();
    window.logic().MenuArrow(1);
    window.logic().MenuRow(3);  // section 8: pages 73..90
    window.Sync();
    QCOMPARE(displays[7]->page(), 73);
    window.logic().Forward();
    window.Sync();
    QCOMPARE(displays[7]->page(), 74);
    Shot(&window, "5-browse");

    // Leaving: the closing picture scrolls 756 steps; no key opens a second exit dialog.
    window.BeginClosing();
    QVERIFY(s.unloadbmp_visible);
    QVERIFY(!s.LiuLanMenu_visible);
    window.logic().KeyDown(88, 2);
    QTest::qWait(100);  // a few ticks of the scroll
    Shot(&window, "6-closing");
    QCOMPARE(window.RunClosingToEnd() > 700, true);
    QVERIFY(messages.empty());
  }

  void startScreenLinesAreCutOnACharacterBoundary() {
    QTemporaryDir dir;
    QFile ini(dir.filePath("userinfo.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // 254 single-byte characters and one of two bytes: 256 bytes, one more than the buffer keeps.
    ini.write("[USERINFO]\nLogonName=" + QByteArray(254, 'a') + QStringLiteral("國").toUtf8() + "\n");
    ini.close();
    FakeSearch search;
    FakeSound sound;
    HostedControls hosted;
    std::vector<std::unique_ptr<PaintedDisplay>> owned;
    for (int i = 0; i < 8; ++i) {
      owned.push_back(std::make_unique<PaintedDisplay>(i));
      hosted.displays[static_cast<size_t>(i)] = owned.back().get();
    }
    hosted.search = &search;
    hosted.sound = &sound;
    hosted.initial = [](const std::u16string&) { return true; };
    StartOptions options;
    options.program_folder = dir.path().toStdString();
    MainWindow window(hosted, options);
    QVERIFY(window.Start());
    QCOMPARE(window.info_lines().size(), size_t{2});
    QCOMPARE(window.info_lines()[0], QStringLiteral("用戶名：") + QString(254, 'a'));
    QCOMPARE(window.info_lines()[1], QStringLiteral("伺服器位址："));  // no ServerIP: the label alone
  }

  void failedInitialShowsMessage160() {
    FakeSearch search;
    FakeSound sound;
    HostedControls hosted;
    std::vector<std::unique_ptr<PaintedDisplay>> owned;
    for (int i = 0; i < 8; ++i) {
      owned.push_back(std::make_unique<PaintedDisplay>(i));
      hosted.displays[static_cast<size_t>(i)] = owned.back().get();
    }
    hosted.search = &search;
    hosted.sound = &sound;
    hosted.initial = [](const std::u16string& folder) { return folder == u"/never/"; };
    StartOptions options;
    options.program_folder = "/nonexistent";
    options.dictionary_folder = "/data";
    MainWindow window(hosted, options);
    messages.clear();
    QVERIFY(!window.Start());
    QCOMPARE(messages.size(), size_t{1});
    QCOMPARE(messages[0], std::u16string(u"Tovask字典初始化失敗"));
  }

 private:
  std::vector<std::u16string> messages;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
