/*
 * Drives the main window's logic against fakes: window geometry, the closing scroll, key dispatch,
 * the input query, paging through results, the tabs and the toolbar. Most tests build a Rig, query
 * for 國 and then call logic methods as the controls would. They judge the outcome by the state the
 * logic writes, the messages and dialogs the fake host collects, and the calls the fake search
 * logs. A row must be selected before the information or book view has a character to show, and
 * logs are often cleared right before a step so that only its own calls count.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "main/keys.h"
#include "main/layout.h"
#include "resources/strings.h"

namespace mainlogic::testing {
namespace {

std::u16string S(int id) { return std::u16string(resources::MainString(id)); }

// The width keeps the screen's proportions at a height of 600: 1280x1024 gives 600 * 1280 / 1024 =
// 750, placed at (1280 - 750) / 2 = 265 and (1024 - 600) / 2 = 212. A screen smaller than the
// window gives negative offsets, as 640x480 does with -80 and -60. Changing twips from 15 to 12
// leaves the pixels as they were.
TEST(Geometry, MainWindowIsSixHundredHighAndCentred) {
  const struct {
    int w, h;
    double twips;
    PixelRect r;
  } cases[] = {
      {1024, 768, 15, {112, 84, 800, 600}}, {800, 600, 15, {0, 0, 800, 600}},
      {1280, 1024, 15, {265, 212, 750, 600}}, {1280, 800, 15, {160, 100, 960, 600}},
      {1024, 768, 12, {112, 84, 800, 600}},  {640, 480, 15, {-80, -60, 800, 600}},
  };
  for (const auto& c : cases) {
    const PixelRect r = MainWindowGeometry(c.w, c.h, c.twips, c.twips);
    EXPECT_EQ(r.left, c.r.left) << c.w << "x" << c.h;
    EXPECT_EQ(r.top, c.r.top) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.r.width) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.r.height) << c.w << "x" << c.h;
  }
  // The width comes from a ratio of the screen sizes, so a screen of zero needs its own answer.
  const PixelRect none = MainWindowGeometry(0, 0, 15, 15);
  EXPECT_EQ(none.width, 0);
  // The flag matters at 480, where it alone turns the strip on; 600 stays off even with it, and
  // 768 is on without it.
  EXPECT_FALSE(DragStripEnabled(600, true));
  EXPECT_TRUE(DragStripEnabled(768, false));
  EXPECT_TRUE(DragStripEnabled(480, true));
  EXPECT_FALSE(DragStripEnabled(480, false));
}

// The counts fit steps of 20 starting at 0: 15100 / 20 + 1 = 756 draws. At scale 1.25 the last
// draw is at 15100 / 1.25 = 12080, hence 12080 / 20 + 1 = 605. Once finished, the offset reads
// 15100 at both scales, so the last drawn position has to be noted before each Tick.
TEST(Closing, ScrollDrawsUntilFifteenThousandOneHundredTwips) {
  for (auto [scale, draws, last] : {std::tuple{1.0f, 756, 15100}, std::tuple{1.25f, 605, 12080}}) {
    ClosingScroll scroll(scale);
    int n = 0;
    int32_t drawn_at = -1;
    for (;;) {
      drawn_at = scroll.offset();
      ++n;
      if (scroll.Tick() == ClosingScroll::kFinished) break;
      // Makes a scroll that doesn't finish fail here instead of hanging the run.
      ASSERT_LT(n, 10000);
    }
    EXPECT_EQ(n, draws);
    EXPECT_EQ(drawn_at, last);
    EXPECT_EQ(scroll.offset(), 15100);
    EXPECT_EQ(scroll.Tick(), ClosingScroll::kFinished);
  }
  // The same distance on screen at either resolution.
  EXPECT_EQ(ClosingScroll::PixelShift(15100, 15), 1007);
  // 15100 / 15 and 12080 / 12 are both 1006.67, rounded up to 1007.
  EXPECT_EQ(ClosingScroll::PixelShift(12080, 12), 1007);
}

// Ctrl shortcuts tolerate Shift or Alt but not both together. Paging and zoom keys work only in
// views that use them: 34 does nothing without a view, and 107 nothing in the results. Keys 187
// and 189 zoom with Shift, while 107 and 109 need no modifier. In help mode the message comes
// first, even for a bare Shift press; Ctrl shortcuts still add their command after it, but paging
// is swallowed.
TEST(Keys, DispatcherMatrix) {
  using C = Command;
  // The flags are filled by position, so reordering the fields of ViewFlags would silently change
  // what these sets mean.
  const ViewFlags none, results{true, false, false, false}, book{false, false, true, false},
      browse{false, false, false, true};
  const int shift = 1, ctrl = 2, alt = 4;
  const struct {
    int key, mods;
    ViewFlags views;
    bool help;
    std::vector<Command> out;
  } cases[] = {
      {33, 0, results, false, {C::kBack}},
      {34, ctrl | alt, results, false, {C::kForward}},
      {34, 0, none, false, {}},
      {107, 0, book, false, {C::kZoomIn}},
      {109, 0, book, false, {C::kZoomOut}},
      {107, 0, results, false, {}},
      {49, ctrl, none, false, {C::kInputQuery}},
      {49, ctrl | alt, none, false, {C::kInputQuery}},
      {49, ctrl | shift, none, false, {C::kInputQuery}},
      {49, ctrl | shift | alt, none, false, {}},
      {49, 0, none, false, {}},
      {97, ctrl, none, false, {}},  // keypad 1
      {50, ctrl, none, false, {C::kRadicalQuery}},
      {51, ctrl, none, false, {C::kPinyinQuery}},
      {52, ctrl, none, false, {C::kOrderQuery}},
      {67, ctrl, book, false, {C::kCopy}},
      {88, ctrl, none, false, {C::kExit}},
      {187, ctrl, browse, false, {}},
      {187, shift, browse, false, {C::kZoomIn}},
      {189, shift | alt, book, false, {C::kZoomOut}},
      {187, 0, book, false, {}},
      {16, shift, none, true, {C::kHelpModeMessage}},
      {34, 0, results, true, {C::kHelpModeMessage}},
      {50, ctrl, none, true, {C::kHelpModeMessage, C::kRadicalQuery}},
      {88, ctrl, none, true, {C::kHelpModeMessage, C::kExit}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DispatchKey(c.key, c.mods, c.views, c.help), c.out) << "key " << c.key << " mods " << c.mods;
}

// Ctrl+2 yields two commands in help mode, the message and the query, and the query is itself
// answered with message 125 instead of a dialog. Exit isn't held back by help mode: Ctrl+X adds
// one message and opens its dialog. After StartClosing neither the key nor a direct Exit has any
// effect, so the totals stay at one dialog and three messages.
TEST(Keys, HelpModeAnswersTwiceForAShortcutAndClosingIgnoresKeys) {
  Rig rig;
  rig.state.HelpMode = true;
  rig.logic->KeyDown(50, 2);
  EXPECT_EQ(rig.host.messages, (std::vector<int>{125, 125}));
  EXPECT_TRUE(rig.host.dialogs.empty());
  rig.logic->KeyDown(88, 2);
  EXPECT_EQ(rig.host.exit_dialogs, 1);
  rig.logic->StartClosing();
  rig.logic->KeyDown(88, 2);
  rig.logic->Exit();
  EXPECT_EQ(rig.host.exit_dialogs, 1);
  EXPECT_EQ(rig.host.messages.size(), 3u);
}

// Blank text is refused before any search. Otherwise the outer blanks go and only the first
// character counts: 國 is 0x570B, or 22283. The last two search arguments are the page size of 3
// and the first record. PageNum holds that record number, not a page count, so the label shows
// PageNum / 3 + 1.
TEST(InputDialog, OkSearchesTheFirstCharacterAndEntersTheResults) {
  Rig rig(7);
  EXPECT_FALSE(rig.logic->InputDialogOk(u"   ", 0));
  EXPECT_EQ(rig.host.messages, std::vector<int>{132});
  EXPECT_TRUE(rig.search.log.empty());
  ASSERT_TRUE(rig.logic->InputDialogOk(u" 國家 ", 127));
  EXPECT_EQ(rig.search.log.front(), "SearchWord(22283,127,3,0)");
  auto& s = rig.state;
  EXPECT_TRUE(s.ShuRuTai);
  EXPECT_FALSE(s.BuShouTai || s.YinDuTai || s.BiShunTai || s.ZhuYinTai || s.ZongBiHuaTai);
  EXPECT_EQ(s.PageNum, 0);
  EXPECT_EQ(s.findjilu, 7);
  EXPECT_EQ(s.Label1, S(129) + u"7");
  EXPECT_EQ(s.Label2, u"當前頁數為: 1");
  EXPECT_TRUE(s.jieguoclick && s.jieguo_enabled && !s.xinxi_enabled && !s.xianshi_enabled);
  EXPECT_TRUE(s.jieguotab_visible);
  EXPECT_EQ(s.memory.wcWord, 0x570B);
  EXPECT_EQ(s.memory.dwTransform, 127);
}

TEST(InputDialog, NoHitsLeavesTheResultsAlone) {
  Rig rig(7);
  ASSERT_TRUE(rig.TypeGuo());
  // Moved off 0 by hand so that an unwanted reset by the failed query would show.
  rig.state.PageNum = 3;
  const MainState before = rig.state;
  // A character the dictionary does not hold: message 131 once, the dialog stays open.
  EXPECT_FALSE(rig.logic->InputDialogOk(u"乂", 0));
  EXPECT_EQ(rig.host.messages, std::vector<int>{131});
  EXPECT_EQ(rig.state.PageNum, 3);
  EXPECT_EQ(rig.state.findjilu, before.findjilu);
  EXPECT_EQ(rig.state.memory.wcWord, before.memory.wcWord);
  EXPECT_EQ(rig.state.rows[0].Text35, before.rows[0].Text35);
}

// A search control whose word search succeeds once, then fails.
class FlakySearch : public FakeSearch {
 public:
  int word_calls = 0;
  bool SearchWord(int16_t w, int32_t t, int32_t len, int32_t start) override {
    // Only the second call is refused; a third would reach the base class again.
    if (++word_calls == 2) {
      log.push_back("SearchWord(failed)");
      return false;
    }
    return FakeSearch::SearchWord(w, t, len, start);
  }
};

// The first word search counts the hits and the second, which fetches them, fails. The user gets
// the same message 131 as for no hits, and the earlier query must survive, so the state is first
// filled with a radical query and 40 hits. The logic is built by hand because it needs the flaky
// search; it still borrows the rig's displays, sound and host, so the rig must outlive it.
TEST(InputDialog, RunnerFailureAfterTheCountShowsNoResults) {
  Rig rig(7);
  FlakySearch flaky;
  flaky.records = rig.search.records;
  flaky.finds = rig.search.finds;
  std::array<DisplayControl*, 8> d{};
  for (int i = 0; i < 8; ++i) d[static_cast<size_t>(i)] = &rig.displays[static_cast<size_t>(i)];
  MainState state;
  state.ShuRuTai = false;
  state.BuShouTai = true;  // an earlier radical query is on screen
  state.findjilu = 40;
  state.memory.wcRad = 5;
  MainLogic logic(state, flaky, d, rig.sound, rig.host, "/p");
  EXPECT_FALSE(logic.InputDialogOk(u"國", 0));
  EXPECT_EQ(rig.host.messages, std::vector<int>{131});
  EXPECT_TRUE(state.BuShouTai);
  EXPECT_FALSE(state.ShuRuTai);
  EXPECT_EQ(state.findjilu, 40);
  EXPECT_EQ(state.memory.wcWord, 0);
  EXPECT_FALSE(state.jieguoclick);
}

// Selects row `row` of the first page of 7 results.
void SelectOnFirstPage(Rig& rig, int row) {
  // A failed ASSERT leaves only this helper and the calling test carries on, so read the first
  // failure reported.
  ASSERT_TRUE(rig.TypeGuo());
  ASSERT_TRUE(rig.logic->SelectRow(row));
  ASSERT_TRUE(rig.state.xinxiclick);
}

// Stepping moves by row and fetches a new page only at the edge of the three rows. From record 2,
// Forward asks for the page starting at record 3 and selects its row 0; Back returns to row 2, not
// row 0. The book page follows the record, 102 and then 103.
TEST(Navigation, InformationViewCrossesResultPages) {
  Rig rig(7);
  SelectOnFirstPage(rig, 2);
  auto& s = rig.state;
  EXPECT_EQ(s.CurrentBookPage, 102);
  rig.logic->Forward();  // row 2 of page 1 → row 0 of page 2
  EXPECT_EQ(s.PageNum, 3);
  EXPECT_EQ(s.CurrentRow, 0);
  EXPECT_EQ(s.Label2, u"當前頁數為: 2");
  EXPECT_EQ(s.Text2[27], u"0-570e");
  EXPECT_EQ(s.tovaskyeNo, 103);
  EXPECT_EQ(s.CurrentBookPage, 103);
  EXPECT_TRUE(s.xinxiclick);
  EXPECT_FALSE(s.jieguoclick);
  rig.logic->Back();  // row 0 of page 2 → row 2 of page 1
  EXPECT_EQ(s.PageNum, 0);
  EXPECT_EQ(s.CurrentRow, 2);
  EXPECT_EQ(s.Label2, u"當前頁數為: 1");
  EXPECT_EQ(s.Text2[27], u"0-570d");
  // Row 0 of page 1: back shows nothing new.
  rig.logic->Back();
  rig.logic->Back();
  EXPECT_EQ(s.CurrentRow, 0);
  rig.search.log.clear();
  rig.logic->Back();
  EXPECT_TRUE(rig.search.log.empty());
  // The last page holds one row: Forward from its row 0 does nothing.
  s.PageNum = 6;
  // With 7 hits, the page starting at record 6 holds just the seventh.
  ASSERT_TRUE(rig.logic->RequeryPage(6));
  s.CurrentRow = 0;
  rig.search.log.clear();
  rig.logic->Forward();
  EXPECT_TRUE(rig.search.log.empty());
}

// A page change has to fetch first and write PageNum, the label and the row only on success;
// otherwise a failed search would leave the label naming a page that isn't on screen.
TEST(Navigation, PagingCommitsOnlyWhenThePageWasShown) {
  Rig rig(7);
  SelectOnFirstPage(rig, 2);
  auto& s = rig.state;
  // The fake refuses the call whose log text matches exactly, here the fetch starting at record 3.
  // If the page size or the arguments change, this string must change too, or nothing fails.
  rig.search.failing.insert("SearchWord(22283,127,3,3)");
  rig.logic->Forward();
  EXPECT_EQ(s.PageNum, 0);
  EXPECT_EQ(s.Label2, u"當前頁數為: 1");
  EXPECT_EQ(s.CurrentRow, 2);
  EXPECT_EQ(s.Text2[27], u"0-570d");
  // The same in the results view.
  rig.logic->ResultsTab();
  rig.logic->Forward();
  EXPECT_EQ(s.PageNum, 0);
  EXPECT_EQ(s.Label2, u"當前頁數為: 1");
  rig.search.failing.clear();
  rig.logic->Forward();
  rig.logic->Forward();
  EXPECT_EQ(s.PageNum, 6);
  rig.logic->Forward();  // findjilu 7: no page after 6
  EXPECT_EQ(s.PageNum, 6);
  EXPECT_EQ(s.Label2, u"當前頁數為: 3");
}

TEST(Navigation, EnlargedEntryImageStopsStepping) {
  Rig rig(7);
  SelectOnFirstPage(rig, 0);
  // While the entry image is enlarged, neither the Forward command nor its key may step to another
  // character; the empty log shows that no search was even tried.
  rig.logic->DanZiTuShow();
  rig.search.log.clear();
  rig.logic->Forward();
  rig.logic->KeyDown(34, 0);
  EXPECT_TRUE(rig.search.log.empty());
  // The information tab restores the image without changing the view.
  rig.logic->ResultsTab();
  rig.logic->InfoTab();
  EXPECT_FALSE(rig.state.danzitu);
  EXPECT_TRUE(rig.state.jieguoclick);
}

// Paging in the book moves CurrentBookPage away from the character's own page, here from 101 to
// 103. Coming back through the tab starts at 101 again, so the next Forward must ask for 102 and
// not 104.
TEST(BookTab, SetsTheCurrentPageItShows) {
  Rig rig(7);
  SelectOnFirstPage(rig, 1);
  rig.logic->BookTab();
  rig.logic->Forward();
  rig.logic->Forward();
  EXPECT_EQ(rig.state.CurrentBookPage, 103);
  rig.logic->ResultsTab();
  rig.logic->BookTab();  // shows the character's page again, and pages on from it
  EXPECT_EQ(rig.state.CurrentBookPage, 101);
  rig.logic->Forward();
  EXPECT_EQ(rig.search.Calls("GetImageBuff").back(), "GetImageBuff(102,0,100)");
  // Before any character: the tab fetches nothing and stepping does nothing.
  Rig fresh;
  fresh.logic->BookTab();
  fresh.logic->Forward();
  fresh.logic->Back();
  EXPECT_TRUE(fresh.search.Calls("GetImageBuff").empty());
  EXPECT_TRUE(fresh.state.tovasktab_visible);
}

TEST(BrowseTab, HidesEveryViewPanelAndKeepsTheMenuAfterTheRightsPanel) {
  Rig rig(7);
  SelectOnFirstPage(rig, 0);
  // Forces a panel on without its click flag: BrowseTab has to hide all the panels, not just the
  // one the flags call current.
  rig.state.jieguotab_visible = true;  // shown without its flag
  rig.logic->BrowseTab();
  auto& s = rig.state;
  EXPECT_FALSE(s.jieguotab_visible || s.xinxitab_visible || s.tovasktab_visible);
  EXPECT_TRUE(s.LiuLanMenu_visible && s.browse_page_visible && s.lioulanclick);
  EXPECT_FALSE(s.labels_visible);
  EXPECT_EQ(rig.search.Calls("GetImageBuff").back(), "GetImageBuff(1,0,107)");
  EXPECT_EQ(s.BrowsePage, 0);
  rig.logic->Rights();
  EXPECT_FALSE(s.LiuLanMenu_visible);
  // Hiding the panel this way leaves BanquanShown set, so flag and panel disagree. The next Rights
  // call therefore only clears the flag, and it takes another one to show the panel.
  rig.logic->ZoomIn();  // hides the rights panel: the menu comes back
  EXPECT_FALSE(s.banquanshow_visible);
  EXPECT_TRUE(s.LiuLanMenu_visible);
  EXPECT_TRUE(s.BanquanShown);
  rig.logic->Rights();  // only clears the flag
  EXPECT_FALSE(s.banquanshow_visible);
  rig.logic->Rights();
  EXPECT_TRUE(s.banquanshow_visible);
}

TEST(Toolbar, PronounceCyclesThroughTheReadings) {
  Rig rig(1);
  // Filled in before the row is selected, so that the entry has a second reading and the third
  // click has to wrap back to guo2.
  rig.search.records[500][18] = u"yu4";
  SelectOnFirstPage(rig, 0);
  for (int i = 0; i < 3; ++i) rig.logic->Pronounce();
  EXPECT_EQ(rig.search.Calls("GetVoiceBuff"),
            (std::vector<std::string>{"GetVoiceBuff(guo2)", "GetVoiceBuff(yu4)", "GetVoiceBuff(guo2)"}));
  EXPECT_TRUE(rig.state.Text2_highlight[5] && rig.state.Text2_highlight[18]);
  EXPECT_FALSE(rig.state.Text2_highlight[6]);
  // The fourth pinyin box: nothing plays, the next click resets, the one after plays reading 7.
  rig.search.log.clear();
  rig.logic->ReadingBoxDown(8);
  // Voicebtof keeps the place in the cycle. Box 8 has nothing to play and leaves it at 10; the
  // next click only brings it back to 7 and fetches no sound.
  EXPECT_EQ(rig.state.Voicebtof, 10);
  rig.logic->Pronounce();
  EXPECT_EQ(rig.state.Voicebtof, 7);
  EXPECT_TRUE(rig.search.Calls("GetVoiceBuff").empty());
  rig.logic->ReadingBoxDown(19);
  EXPECT_EQ(rig.search.Calls("GetVoiceBuff"), std::vector<std::string>{"GetVoiceBuff(yu4)"});
  // No sound device: message 156. The results view: nothing, not even the device test.
  rig.sound.card = false;
  rig.logic->Pronounce();
  EXPECT_EQ(rig.host.messages, std::vector<int>{156});
  rig.logic->ResultsTab();
  rig.logic->Pronounce();
  EXPECT_EQ(rig.host.messages.size(), 1u);
}

TEST(Toolbar, ZoomHelpAndQueryButtons) {
  Rig rig(7);
  SelectOnFirstPage(rig, 0);
  rig.logic->BookTab();
  rig.display_log.clear();
  rig.logic->ZoomIn();
  rig.logic->ZoomIn();
  rig.logic->ZoomOut();
  // Three clicks make two display calls, because a second ZoomIn in a row changes nothing.
  EXPECT_EQ(rig.display_log, (std::vector<std::string>{"d0.MySetDispMode(1)", "d0.MySetDispMode(-1)"}));
  rig.logic->Help();
  EXPECT_EQ(rig.host.help_pages, std::vector<std::string>{"/opt/etovask/eTovaskReadMe.htm"});
  EXPECT_TRUE(rig.state.HelpMode && rig.state.WebBrowser_visible);
  rig.logic->QueryButton(QueryKind::kInput);
  rig.logic->ResultsTab();
  // In help mode the query button and the results tab each answer with message 125 and do nothing
  // else, so the book view stays current and no dialog opens.
  EXPECT_EQ(rig.host.messages, (std::vector<int>{125, 125}));
  EXPECT_TRUE(rig.state.xianshiclick);
  rig.logic->Help();
  EXPECT_FALSE(rig.state.HelpMode);
  rig.logic->QueryButton(QueryKind::kPinyin);
  // The pinyin query locks the commands while its dialog is open; PinYinZhuYinDialogB has to run
  // to unlock them.
  EXPECT_FALSE(rig.state.commands_enabled);
  rig.logic->PinYinZhuYinDialogB();
  EXPECT_TRUE(rig.state.commands_enabled && rig.state.xianshi_enabled);
  EXPECT_EQ(rig.host.dialogs, std::vector<QueryKind>{QueryKind::kPinyin});
  MainState st;
  FakeSearch fs;
  FakeSound snd;
  FakeHost host;
  std::array<DisplayControl*, 8> d{};
  for (int i = 0; i < 8; ++i) d[static_cast<size_t>(i)] = &rig.displays[static_cast<size_t>(i)];
  // A program folder that already ends in a slash must not get a second one.
  EXPECT_EQ(MainLogic(st, fs, d, snd, host, "/").ReadMePath(), "/eTovaskReadMe.htm");
}

}  // namespace
}  // namespace mainlogic::testing
