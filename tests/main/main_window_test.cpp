// The main window over fake controls: a user types 國 with relations, sees the rows, opens the
// information page, the book page, browses a section and leaves; and the window under real mouse
// and key events: dialogs opened from the toolbar, the pronounce button, the tabs' looks, focus
// and tooltips, the start, and the closing picture. Screenshots of each step go to
// ETOVASK_SCREENSHOT_DIR when it is set.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "fakes.h"
#include "gui_test_support.h"
#include "main/app/main_window.h"
#include "platform/forms/scale.h"
#include "platform/forms/widgets.h"
#include "platform/messages.h"
#include "platform/string_table.h"
#include "resources/artwork.h"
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

// 國 and six of its relatives, found by SearchWord(國) with relations; 國 has a second reading.
void FillGuo(FakeSearch& search) {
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
    for (int form : {6, 9}) {  // radical, residual and total strokes: Mainland, then traditional
      f[form] = u"囗";
      f[form + 1] = u"8";
      f[form + 2] = u"11";
    }
    for (int order = 12; order <= 15; ++order) f[order] = u"25111213541";
    f[16] = u"guo2";
    f[17] = u"ㄍㄨㄛˊ";
  }
  search.records[700][18] = u"guo5";
  search.records[700][19] = u"˙ㄍㄨㄛ";
  search.finds["word:" + std::to_string(0x570B) + ":127"] = found;
  search.rad_code_new = search.rad_code_old = u"56d7";
}

// The window over painted displays and the 國 dictionary, on a 1024 x 768 screen.
struct Bench {
  GlyphSearch search;
  std::array<PaintedDisplay*, 8> displays{};
  std::vector<std::unique_ptr<PaintedDisplay>> owned;
  FakeSound sound;
  HostedControls hosted;
  StartOptions options;
  std::unique_ptr<MainWindow> window;

  explicit Bench(std::string program_folder = QDir::tempPath().toStdString()) {
    for (int i = 0; i < 8; ++i) {
      owned.push_back(std::make_unique<PaintedDisplay>(i));
      displays[static_cast<size_t>(i)] = owned.back().get();
      hosted.displays[static_cast<size_t>(i)] = owned.back().get();
      hosted.display_widgets[static_cast<size_t>(i)] = owned.back().get();
    }
    search.displays = &displays;
    FillGuo(search);
    hosted.search = &search;
    hosted.sound = &sound;
    hosted.initial = [](const std::u16string&) { return true; };
    options.program_folder = std::move(program_folder);
    options.dictionary_folder = "/nonexistent";
    options.screen_width = 1024;
    options.screen_height = 768;
  }
  ~Bench() {
    window.reset();  // before the displays it holds
  }

  MainWindow& Make() {
    window = std::make_unique<MainWindow>(hosted, options);
    return *window;
  }
  // Makes the window, starts it and waits until it is the active window.
  bool Open() {
    Make();
    if (!window->Start() || !QTest::qWaitForWindowExposed(window.get())) return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window.get());
  }

  template <typename T = forms::PictureButton>
  T* Find(const char* name) const {
    return guitest::Control<T>(window.get(), name);
  }
  void Click(const char* name) {
    QWidget* w = Find<QWidget>(name);
    QVERIFY2(w != nullptr, name);
    QTest::mouseClick(w, Qt::LeftButton);
  }
  void MoveOver(const char* name) {
    QWidget* w = Find<QWidget>(name);
    QVERIFY2(w != nullptr, name);
    QTest::mouseMove(w);
  }
};

// Restores the screen's twips per pixel when a test leaves.
struct TwipsPerPixel {
  explicit TwipsPerPixel(double tpp) { forms::SetTwipsPerPixel(tpp, tpp); }
  ~TwipsPerPixel() { forms::ResetTwipsPerPixel(); }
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
      if (on_message) on_message(m);
      return platform::IDOK;
    });
  }

  void init() {
    messages.clear();
    on_message = nullptr;
  }

  void typeGuoAndBrowse() {
    Bench b;
    QVERIFY(b.Open());
    MainWindow& window = *b.window;
    auto& displays = b.displays;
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
    Bench b(dir.path().toStdString());
    MainWindow& window = b.Make();
    QVERIFY(window.Start());
    QCOMPARE(window.info_lines().size(), size_t{2});
    QCOMPARE(window.info_lines()[0], QStringLiteral("用戶名：") + QString(254, 'a'));
    QCOMPARE(window.info_lines()[1], QStringLiteral("伺服器位址："));  // no ServerIP: the label alone
  }

  // The window shows only after a successful start; a failed one shows message 160 over no
  // window at all.
  void windowShowsOnlyAfterASuccessfulStart() {
    Bench b("/nonexistent");
    b.options.dictionary_folder = "/data";
    b.hosted.initial = [](const std::u16string& folder) { return folder == u"/never/"; };
    MainWindow& failing = b.Make();
    bool shown_under_message = true;
    on_message = [&](const platform::MessageRequest&) { shown_under_message = failing.isVisible(); };
    QVERIFY(!failing.Start());
    QCOMPARE(messages.size(), size_t{1});
    QCOMPARE(messages[0], std::u16string(u"Tovask字典初始化失敗"));
    QVERIFY(!shown_under_message);
    QVERIFY(!failing.isVisible());

    b.hosted.initial = [](const std::u16string& folder) { return folder == u"/data/"; };
    MainWindow& starting = b.Make();
    QVERIFY(!starting.isVisible());
    QVERIFY(starting.Start());
    QVERIFY(starting.isVisible());
  }

  // A dialog opened from the toolbar right after another one closed stays open: the click that
  // opens it also activates the main window, and that activation reaches the program only after
  // the dialog shows. The platform delivers activations later than the click; the request is
  // made here as a real press makes it.
  void dialogsOpenedRightAfterAnotherClosedStayOpen() {
    Bench b;
    QVERIFY(b.Open());
    struct Opening {
      const char* button;
      const char* dialog;  // its caption
    };
    const Opening openings[] = {{"shuru", "输入查询"}, {"Picture2", "部首查询"}, {"shuru", "输入查询"},
                                {"Picture4", "笔顺查询"}, {"Picture2", "部首查询"}};
    for (const Opening& o : openings) {
      QString opened;
      bool open_after_activation = false;
      guitest::WhenModal([&](QWidget* shown) {
        opened = shown->windowTitle();
        QPointer<QWidget> dialog = shown;  // a dialog that closes may unload
        QTest::qWait(50);  // the main window's activation arrives meanwhile
        open_after_activation = dialog && dialog->isVisible();
        if (open_after_activation)
          QTest::keyClick(dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog.data(), Qt::Key_Escape);
      });
      b.window->windowHandle()->requestActivate();
      b.Click(o.button);
      QCOMPARE(opened, QString::fromUtf8(o.dialog));
      QVERIFY2(open_after_activation, o.button);
      QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    }
    QVERIFY(messages.empty());
  }

  // The reading's boxes light up on the screen before the sound control is called, and are
  // still lit while it plays.
  void pronounceLightsTheReadingWhileItSounds() {
    Bench b;
    QVERIFY(b.Open());
    QVERIFY(b.window->TypeInInputDialog(QStringLiteral("國"), true));
    b.Click("jieguozitu0");
    QVERIFY(b.window->state().xinxiclick);
    QTest::qWait(20);
    auto* pinyin = b.Find<forms::TextBox>("Text2_5");
    auto* zhuyin = b.Find<forms::TextBox>("Text2_18");
    auto* second = b.Find<forms::TextBox>("Text2_6");
    const QPoint edge(2, 3);  // inside each box, clear of its centred text
    const QColor normal(255, 244, 227), lit(192, 255, 255);
    QCOMPARE(guitest::OnScreen(pinyin, edge), normal);
    std::vector<QColor> during;
    b.sound.while_playing = [&] {
      for (QWidget* w : {static_cast<QWidget*>(pinyin), static_cast<QWidget*>(zhuyin), static_cast<QWidget*>(second)})
        during.push_back(guitest::OnScreen(w, edge));
    };
    b.Click("Picture5");
    QCOMPARE(b.sound.played.size(), size_t{1});
    QCOMPARE(during, (std::vector<QColor>{lit, lit, normal}));
    // The second reading next: the first goes back to normal before it sounds.
    during.clear();
    b.Click("Picture5");
    QCOMPARE(during, (std::vector<QColor>{normal, normal, lit}));
  }

  // Moving over a view tab shows its hover picture and sets the browse tab to its mark or its
  // normal picture; a tab that brings its view up gives the view's panel the focus.
  void viewTabsMarkTheirViewAndTakeTheFocus() {
    Bench b;
    QVERIFY(b.Open());
    QVERIFY(b.window->TypeInInputDialog(QStringLiteral("國"), true));
    b.Click("jieguozitu0");  // every tab enabled
    forms::PictureButton* lioulan = b.Find("lioulan");
    b.MoveOver("lioulan");
    QCOMPARE(lioulan->picture(), 10102);
    b.MoveOver("jieguo");
    QCOMPARE(b.Find("jieguo")->picture(), 102);
    QCOMPARE(lioulan->picture(), 10101);

    struct TabCase {
      const char* tab;
      const char* panel;
    };
    for (TabCase t : {TabCase{"jieguo", "jieguotab"}, {"xianshi", "tovasktab"}, {"xinxi", "xinxitab"}}) {
      b.Click(t.tab);
      QCOMPARE(QApplication::focusWidget(), b.Find<QWidget>(t.panel));
    }
    // The keys go on to the keyboard commands: Page Down in the results view is Forward.
    b.Click("jieguo");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    QCOMPARE(b.window->state().PageNum, 3);

    // While the browse view is up, the other tabs leave the browse tab marked.
    b.Click("lioulan");
    b.MoveOver("xinxi");
    QCOMPARE(lioulan->picture(), 10102);
    QVERIFY(messages.empty());
  }

  // Back and Forward take the tooltip of the view that is up; where no view gives one (before
  // any view, over an enlarged entry image, in the browse view before a section is open) they
  // keep the one they have.
  void backAndForwardTooltipsFollowTheView() {
    Bench b;
    QVERIFY(b.Open());
    auto tips = [&] {
      b.MoveOver("back");
      b.MoveOver("Forward");
      return std::pair{b.Find("back")->toolTip(), b.Find("Forward")->toolTip()};
    };
    auto pair = [](int back, int forward) {
      return std::pair{QString::fromStdU16String(platform::LoadString(back)),
                       QString::fromStdU16String(platform::LoadString(forward))};
    };
    QCOMPARE(tips(), (std::pair{QString(), QString()}));
    QVERIFY(b.window->TypeInInputDialog(QStringLiteral("國"), true));
    QCOMPARE(tips(), pair(111, 114));
    b.Click("jieguozitu0");
    QCOMPARE(tips(), pair(112, 115));
    b.window->OnDisplayDblClick(1);  // the entry image enlarged
    QCOMPARE(tips(), pair(112, 115));
    b.window->OnDisplayDblClick(1);
    b.Click("xianshi");
    QCOMPARE(tips(), pair(113, 116));
    b.Click("jieguo");
    b.Click("lioulan");  // no section open: neither an earlier nor a later page
    QCOMPARE(tips(), pair(111, 114));
  }

  // On the information page: the stroke orders in the system's scroll-bar colour, the radical
  // pictures inside a single black border, and the result glyph boxes with their own pointer.
  void informationPageLooks() {
    Bench b;
    QVERIFY(b.Open());
    QVERIFY(b.window->TypeInInputDialog(QStringLiteral("國"), true));
    QCOMPARE(b.Find<QWidget>("jieguozitu0")->cursor().shape(), Qt::PointingHandCursor);
    b.Click("jieguozitu0");
    QCOMPARE(QApplication::focusWidget(), b.Find<QWidget>("xinxitab"));
    const QColor scroll_bar = QApplication::palette().color(QPalette::Active, QPalette::Midlight);
    for (const char* box : {"Text2_3", "Text2_4", "Text2_16", "Text2_17"})
      QCOMPARE(b.Find<forms::TextBox>(box)->palette().color(QPalette::Active, QPalette::Text), scroll_bar);
    QCOMPARE(b.Find<forms::TextBox>("Text2_1")->palette().color(QPalette::Active, QPalette::Text),
             QApplication::palette().color(QPalette::Active, QPalette::Text));
    QTest::qWait(20);
    for (const char* name : {"xinbushoubmp", "jioubushoubmp"}) {
      auto* frame = b.Find<QWidget>(name);
      QVERIFY2(frame != nullptr && frame->isVisible(), name);
      const QImage img = frame->grab().toImage();
      const int w = img.width(), h = img.height();
      for (QPoint p : {QPoint(0, 0), QPoint(w - 1, h - 1), QPoint(w / 2, 0), QPoint(0, h / 2)})
        QCOMPARE(QColor(img.pixel(p)), QColor(Qt::black));
      QVERIFY(QColor(img.pixel(2, 2)) != QColor(Qt::black));  // a border, not a filled box
    }
    Shot(b.window.get(), "information-looks");
  }

  // At 12 twips per pixel: the buttons and labels keep their pixel places, the labels their
  // designed size in twips, the radical pictures their designed height; and the closing picture
  // stops where it was last drawn, offset 12080 (1007 pixels), never jumping to 15100.
  void atTwelveTwipsPerPixel() {
    TwipsPerPixel tpp(12);
    Bench b;
    QVERIFY(b.Open());
    QCOMPARE(b.Find("back")->pos(), QPoint(592, 15));
    QCOMPARE(b.Find<QWidget>("Label1")->size(), QSize(170, 21));
    QCOMPARE(b.Find<QWidget>("Label2")->size(), QSize(196, 21));
    QCOMPARE(b.Find<QWidget>("Label1")->pos(), QPoint(4, 581));
    QCOMPARE(b.Find<QWidget>("xinbushoubmp")->size(), QSize(65, 25));
    QCOMPARE(b.Find<QWidget>("jioubushoubmp")->size(), QSize(65, 25));

    guitest::WhenModal([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });  // Yes
    b.Click("Exitform");
    QVERIFY(b.window->state().ClosingStarted);
    QCOMPARE(b.window->RunClosingToEnd(), 605);
    auto* unloadbmp = b.Find<QWidget>("unloadbmp");
    QImage expected(unloadbmp->size(), QImage::Format_RGB32);
    expected.fill(QColor(246, 239, 222));
    {
      QPainter p(&expected);
      p.drawPixmap(0, -1007, resources::LoadBitmap(15002));
    }
    QCOMPARE(unloadbmp->grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
  }

 private:
  std::vector<std::u16string> messages;
  std::function<void(const platform::MessageRequest&)> on_message;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
