#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.h"

namespace mainlogic::testing {
namespace {

// Gives the first index at or after `from` whose entry starts with `prefix`, or log.size() when
// there is none. A missing entry therefore compares as later than any found one, so an order check
// needs a separate check that the later call happened.
size_t IndexOf(const std::vector<std::string>& log, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].rfind(prefix, 0) == 0) return i;
  return log.size();
}

// The character search takes the row count before the start, the others the start before the
// count. Only the first page can show a swap, as "3,0" against "0,3"; on page two both numbers are
// 3.
TEST(Runners, PassArgumentsInEachMethodsOrderAndRequeryTheSameKind) {
  Rig rig;
  auto& s = rig.search;
  auto& logic = *rig.logic;
  // Four hits are one more than a page holds, so a second page exists. Keys carry decimal code
  // points: U+310D is 12557 and U+6C34 is 27700.
  s.finds["order:12:1"] = {500, 501, 502, 503};
  s.finds["pinyin:guo2"] = {500, 501, 502, 503};
  s.finds["zhuyin:U+12557"] = {500, 501, 502, 503};
  s.finds["rad:27700:1:4:0"] = {500, 501, 502, 503};
  s.finds["stroke:11:1"] = {500, 501, 502, 503};
  const struct {
    QueryKind kind;
    std::function<int32_t()> run;
    std::string first_page, page_two;
  } cases[] = {
      {QueryKind::kInput, [&] { return logic.RunWordSearch(0x570B, 127); }, "SearchWord(22283,127,3,0)",
       "SearchWord(22283,127,3,3)"},
      {QueryKind::kOrder, [&] { return logic.RunOrderSearch(u"12", true); }, "SearchOrder(12,1,0,3)",
       "SearchOrder(12,1,3,3)"},
      {QueryKind::kPinyin, [&] { return logic.RunPinyinSearch(u"guo2"); }, "SearchPinYin(guo2,0,3)",
       "SearchPinYin(guo2,3,3)"},
      {QueryKind::kZhuyin, [&] { return logic.RunZhuyinSearch(u"\u310D"); }, "SearchZhuYin(U+12557,0,3)",
       "SearchZhuYin(U+12557,3,3)"},
      {QueryKind::kRadical, [&] { return logic.RunRadicalSearch(0x6C34, 1, 4, false); },
       "SearchRadStroke(27700,1,4,0,0,3)", "SearchRadStroke(27700,1,4,0,3,3)"},
      {QueryKind::kTotalStrokes, [&] { return logic.RunStrokeSearch(11, true); }, "SearchStroke(11,1,0,3)",
       "SearchStroke(11,1,3,3)"},
  };
  for (const auto& c : cases) {
    s.log.clear();
    EXPECT_EQ(c.run(), c.kind == QueryKind::kInput ? 7 : 4);
    ASSERT_FALSE(s.log.empty());
    EXPECT_EQ(s.log.front(), c.first_page);
    EXPECT_EQ(rig.state.ResultTotal, c.kind == QueryKind::kInput ? 7 : 4);
    // RequeryPage is told only the start, not the kind of query, so the view has to be entered
    // with this kind first. The log is cleared afterwards so that its front entry is the requery's
    // own search.
    logic.EnterResultsView(c.kind, 4);
    s.log.clear();
    EXPECT_TRUE(logic.RequeryPage(3));
    EXPECT_EQ(s.log.front(), c.page_two);
  }
}

TEST(Runners, AFailedSearchLeavesMemoryTotalAndPageAlone) {
  Rig rig;
  rig.search.finds["pinyin:ma3"] = {500};
  ASSERT_EQ(rig.logic->RunPinyinSearch(u"ma3"), 1);
  // Differs from the 1 the good search left, so a failed search that wrote either its own 0 or the
  // old count would be noticed.
  rig.state.ResultTotal = 5;
  const auto rows_before = rig.state.rows[0].Text1;
  for (const std::string failing : {"pinyin:ba1", "rad:1:2:3:1"}) {
    rig.search.failing.insert(failing);
  }
  EXPECT_EQ(rig.logic->RunPinyinSearch(u"ba1"), 0);
  EXPECT_EQ(rig.logic->RunRadicalSearch(1, 2, 3, true), 0);
  // The memory keeps the query whose results are on screen.
  EXPECT_EQ(rig.state.memory.szPinYin, u"ma3");
  // No radical search has succeeded in this Rig, so the failed one must leave the radical at its
  // initial 0.
  EXPECT_EQ(rig.state.memory.wcRad, 0);
  EXPECT_EQ(rig.state.ResultTotal, 5);
  EXPECT_EQ(rig.state.rows[0].Text1, rows_before);
}

TEST(ResultPage, ReadsEveryFieldBeforeTheFirstRecordFetch) {
  Rig rig(7);
  ASSERT_EQ(rig.logic->RunWordSearch(0x570B, 0), 7);
  const auto& log = rig.search.log;
  const size_t first_ex = IndexOf(log, "ExGetRecord");
  ASSERT_LT(first_ex, log.size());
  // Rows 1..3 read fields 1, 5, 2, 16, 17 by result number, in this order, before any fetch.
  std::vector<std::string> reads;
  // Stops at the first fetch, since reads after it address the fetched record and not the page's
  // results.
  for (size_t i = 0; i < first_ex; ++i)
    if (log[i].rfind("GetFieldValue2", 0) == 0) reads.push_back(log[i]);
  std::vector<std::string> expected;
  for (int i = 1; i <= 3; ++i)
    for (int f : {1, 5, 2, 16, 17})
      expected.push_back("GetFieldValue2(" + std::to_string(i) + "," + std::to_string(f) + ")");
  EXPECT_EQ(reads, expected);
  // Then each record fetch is followed at once by its own two reads.
  std::vector<std::string> tail(log.begin() + static_cast<long>(first_ex), log.end());
  // After each fetch the reads use result number 1 whichever row is being filled, so a fetch and
  // its two reads must stay together. Fields wanted by page position have to be read before the
  // first fetch.
  EXPECT_EQ(tail, (std::vector<std::string>{"ExGetRecord(500)", "GetFieldValue2(1,4)", "GetFieldValue2(1,3)",
                                            "ExGetRecord(501)", "GetFieldValue2(1,4)", "GetFieldValue2(1,3)",
                                            "ExGetRecord(502)", "GetFieldValue2(1,4)", "GetFieldValue2(1,3)"}));
  // The second result, so its values sit one above the first row's: record 501 after 500, code
  // 570c after 570b.
  const ResultRow& row = rig.state.rows[1];
  EXPECT_TRUE(row.visible);
  EXPECT_EQ(row.Text1, u"0-570c");
  EXPECT_EQ(row.Text35, u"501");
  EXPECT_EQ(row.Text36, u"101");
  EXPECT_EQ(row.Text37, u"21");
  EXPECT_EQ(row.Text3, u"f4-1");
  EXPECT_EQ(row.Text4, u"f3-1");
  EXPECT_EQ(row.Text31, u"guo");
  EXPECT_EQ(row.Text32, u"ˊ");
  EXPECT_EQ(row.Text33, u"ㄍㄨㄛ");
  EXPECT_EQ(rig.state.RowImageFlags[0], u"0");
  EXPECT_EQ(rig.state.RowImageFlags[1], u"1");
  // Glyphs in the Mainland form, stretched, into instances 2..4.
  EXPECT_EQ(rig.search.Calls("GetHeadBuff").front(), "GetHeadBuff(22283,1,102)");
  EXPECT_EQ(std::count(rig.display_log.begin(), rig.display_log.end(), "d4.MySetDispMode(0)"), 1);
}

TEST(ResultPage, RowCountsAndEmptyPages) {
  // The row count is total minus start, held between 0 and 3: 7 from 6 gives 1, 5 from 3 gives 2.
  // A start at the total (3, 3) or past it (2, 6) gives 0.
  const struct {
    int32_t total, start;
    int rows;
  } cases[] = {{7, 6, 1}, {3, 0, 3}, {4, 3, 1}, {5, 3, 2}, {3, 3, 0}, {2, 6, 0}};
  for (const auto& c : cases) {
    Rig rig(c.total);
    // ShowResultPage reads the results of the latest search, so the same start has to be searched
    // first.
    ASSERT_TRUE(rig.search.SearchWord(0x570B, 0, 3, c.start));
    EXPECT_EQ(rig.logic->ShowResultPage(c.total, 3, c.start), c.rows);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(rig.state.rows[static_cast<size_t>(r)].visible, r < c.rows);
    // The panel comes up even for an empty page; message 126 is what tells the two apart.
    EXPECT_TRUE(rig.state.jieguotab_visible);
    EXPECT_EQ(rig.host.messages, c.rows == 0 ? std::vector<int>{126} : std::vector<int>{});
  }
}

TEST(ResultPage, AFailedReadNeverShowsThePreviousPagesRecord) {
  Rig rig(7);
  ASSERT_EQ(rig.logic->RunWordSearch(0x570B, 0), 7);
  ASSERT_EQ(rig.state.rows[0].Text35, u"500");
  // On the next page the first row's entry field and page field cannot be read.
  rig.search.failing = {"GetFieldValue2(4,1)", "GetFieldValue2(4,5)", "GetFieldValue2(4,2)"};
  // Sets by hand the kind flag and the remembered character that RequeryPage goes by. Start 3
  // makes the first row result number 4, the one whose reads fail.
  rig.state.ShuRuTai = true;
  rig.state.memory.wcWord = 0x570B;
  ASSERT_TRUE(rig.logic->RequeryPage(3));
  const ResultRow& row = rig.state.rows[0];
  EXPECT_EQ(row.Text35, u"");
  EXPECT_EQ(row.Text36, u"");
  EXPECT_EQ(row.Text37, u"");
  EXPECT_EQ(row.Text1, u"");
  EXPECT_EQ(rig.state.RowImageFlags[0], u"");
  // The failure stays within its row: the next one still shows record 500 + 3 + 1.
  EXPECT_EQ(rig.state.rows[1].Text35, u"504");
  // And the row with no record cannot be selected: nothing is fetched, nothing changes.
  rig.search.log.clear();
  const MainState before = rig.state;
  EXPECT_FALSE(rig.logic->SelectRow(0));
  EXPECT_TRUE(rig.search.log.empty());
  EXPECT_EQ(rig.state.CurrentRow, before.CurrentRow);
  EXPECT_EQ(rig.state.xinxiclick, before.xinxiclick);
}

TEST(ResultPage, RowsStayHiddenUntilAQueryFillsThem) {
  Rig rig;
  // The dictionary has records, but no query has run, so no row may offer one for selection.
  for (const ResultRow& r : rig.state.rows) EXPECT_FALSE(r.visible);
  for (int r = 0; r < 3; ++r) EXPECT_FALSE(rig.logic->SelectRow(r));
  EXPECT_TRUE(rig.search.log.empty());
}

TEST(RequeryPage, EmptyPagesPerKind) {
  Rig rig;
  // Character input: a count of 0 hides the results panel before message 126.
  rig.state.ShuRuTai = true;
  rig.state.jieguotab_visible = true;
  // No query has filled the memory, so the requery asks for character 0 with relations 0; this
  // entry answers it with no hits.
  rig.search.finds["word:0:0"] = {};
  EXPECT_FALSE(rig.logic->RequeryPage(0));
  EXPECT_FALSE(rig.state.jieguotab_visible);
  // Total strokes: the panel stays, its rows hidden.
  rig.state.ShuRuTai = false;
  rig.state.ZongBiHuaTai = true;
  EXPECT_FALSE(rig.logic->RequeryPage(0));
  // The character input step left the panel hidden, so this path turned it on itself, as
  // ShowResultPage does for an empty page.
  EXPECT_TRUE(rig.state.jieguotab_visible);
  EXPECT_EQ(rig.host.messages, (std::vector<int>{126, 126}));
  // No kind set: nothing at all.
  rig.state.ZongBiHuaTai = false;
  rig.search.log.clear();
  EXPECT_FALSE(rig.logic->RequeryPage(0));
  EXPECT_TRUE(rig.search.log.empty());
}

TEST(CharInfo, FillsTheBoxesAndKeepsOrEmptiesOnFailedReads) {
  Rig rig(1);
  auto& f = rig.search.records[500];
  f[6] = u"国";
  f[12] = u"2511";
  f[13] = u"25112";
  f[14] = u"1x5";
  f[18] = u"yu4";
  // Old text is planted to tell a box that was kept from one that was written or emptied. A
  // missing residual field leaves its box alone, while a missing reading clears its box, so no
  // reading of an earlier character lingers.
  rig.state.Text2[1] = u"old residual";  // field 7 is missing: kept
  rig.state.Text2[3] = u"old order";     // field 12 present
  rig.state.Text2[16] = u"old";          // field 14 present
  rig.state.Text2[26] = u"old";          // field 4 present
  rig.state.Text2[7] = u"old";           // field 20 missing: emptied
  // The entry image is fetched only when the current row's flag is "0", so both the flag and the
  // row must be set before the call.
  rig.state.RowImageFlags[0] = u"0";
  rig.state.CurrentRow = 0;
  rig.logic->ShowCharInfo(500, 20);
  const auto& b = rig.state.Text2;
  EXPECT_EQ(b[0], u"国");
  EXPECT_EQ(b[1], u"old residual");
  // Each stroke digit becomes one sign: 1 is 一, 2 is 〡, 5 is 乙, so 2511 gives 〡乙一一. Other
  // characters are dropped, which is why 1x5 gives 一乙 below.
  EXPECT_EQ(b[3], u"〡乙一一");
  EXPECT_EQ(b[4], u"〡乙一一〡");
  EXPECT_EQ(b[16], u"一乙");
  // A reading is split into its letters and its tone mark in a box of its own: guo2 gives guo and
  // ˊ, yu4 gives yu and ˋ. VoiceText keeps the unsplit form with the digit.
  EXPECT_EQ(b[5], u"guo");
  EXPECT_EQ(b[9], u"ˊ");
  EXPECT_EQ(b[6], u"yu");
  EXPECT_EQ(b[10], u"ˋ");
  EXPECT_EQ(b[7], u"");
  EXPECT_EQ(b[11], u"");
  EXPECT_EQ(b[18], u"ㄍㄨㄛ");
  EXPECT_EQ(b[22], u"ˊ");
  EXPECT_EQ(b[26], u"f4-0");
  EXPECT_EQ(b[27], u"0-570b");
  EXPECT_EQ(rig.state.VoiceText[0], u"guo2");
  EXPECT_EQ(rig.state.VoiceText[1], u"yu4");
  EXPECT_EQ(rig.state.VoiceText[2], u"");
  EXPECT_EQ(rig.state.VoiceText[3], u"");
  EXPECT_EQ(rig.host.radicals.size(), 2u);
  EXPECT_TRUE(rig.state.xinxitab_visible);
  EXPECT_TRUE(rig.state.CharImageShown);
  // Every field is read before the entry image and the glyphs are requested.
  const auto& log = rig.search.log;
  EXPECT_LT(IndexOf(log, "GetFieldValue2(1,3)"), IndexOf(log, "GetImageBuff"));
  EXPECT_EQ(rig.search.Calls("GetImageBuff"), std::vector<std::string>{"GetImageBuff(20,1,101)"});
  EXPECT_EQ(rig.search.Calls("GetHeadBuff"),
            (std::vector<std::string>{"GetHeadBuff(22283,1,105)", "GetHeadBuff(22283,0,106)"}));
}

TEST(CharInfo, AFailedRecordFetchLeavesThePage) {
  Rig rig(1);
  rig.state.Text2[27] = u"kept";
  rig.state.Voicebtof = 9;
  rig.state.Text2_highlight[7] = true;
  rig.logic->ShowCharInfo(999, 20);
  EXPECT_EQ(rig.state.Text2[27], u"kept");
  // The pronounce position and the highlight are reset even though record 999 cannot be fetched,
  // so the reset must not depend on the fetch; the page's text and visibility do.
  EXPECT_EQ(rig.state.Voicebtof, 7);
  EXPECT_FALSE(rig.state.Text2_highlight[7]);
  EXPECT_FALSE(rig.state.xinxitab_visible);
}

TEST(EntryImage, FlagOtherThanZeroShowsThePlaceholder) {
  Rig rig(2);
  // The search fills the image flags of the rows, which ShowEntryImage looks up through
  // CurrentRow.
  ASSERT_EQ(rig.logic->RunWordSearch(0x570B, 0), 2);
  rig.display_log.clear();
  rig.search.log.clear();
  rig.state.CurrentRow = 1;  // flag "1"
  rig.logic->ShowEntryImage(21);
  EXPECT_EQ(rig.display_log, (std::vector<std::string>{"d1.MyDispTovaskImage(0,0)", "d1.MyReDraw()"}));
  EXPECT_TRUE(rig.search.Calls("GetImageBuff").empty());
  EXPECT_FALSE(rig.state.CharImageShown);
}

TEST(BookPage, OneRetryThenSilence) {
  Rig rig;
  rig.search.fail_image_times = 1;
  rig.logic->ShowBookPage(300);
  // The failed request plus one retry. The picture is then drawn from buffer 100, that of instance
  // 0, with length 1000 + 300.
  EXPECT_EQ(rig.search.Calls("GetImageBuff").size(), 2u);
  EXPECT_EQ(rig.display_log, std::vector<std::string>{"d0.MyDispTovaskImage(100,1300)"});
  rig.display_log.clear();
  rig.search.log.clear();
  // Two failures use up the single retry, so nothing is drawn and no message appears.
  rig.search.fail_image_times = 2;
  rig.logic->ShowBookPage(301);
  EXPECT_EQ(rig.search.Calls("GetImageBuff").size(), 2u);
  EXPECT_TRUE(rig.display_log.empty());
  EXPECT_TRUE(rig.host.messages.empty());
}

TEST(BookPage, StepsBetween75And1631OnlyOnceACharacterIsChosen) {
  const struct {
    int32_t from;
    bool next;
    int32_t to;
  } cases[] = {{1631, true, 1631}, {1630, true, 1631}, {75, false, 75},
               {76, false, 75},    {0, true, 0},       {0, false, 0}};
  // Page 0 means no character is chosen, and stepping from it does nothing either way. At a bound
  // the page stays put and no image is requested; a real step requests exactly one.
  for (const auto& c : cases) {
    Rig rig;
    rig.state.CurrentBookPage = c.from;
    if (c.next)
      rig.logic->NextBookPage();
    else
      rig.logic->PrevBookPage();
    EXPECT_EQ(rig.state.CurrentBookPage, c.to) << c.from;
    EXPECT_EQ(rig.search.Calls("GetImageBuff").size(), c.from == c.to ? 0u : 1u);
  }
}

TEST(Browse, SectionsBoundsAndFlags) {
  Rig rig;
  auto& s = rig.state;
  // Section 1 is the single page 6, so neither flag is set. The first flag says a later page
  // exists in the section, the second an earlier one.
  rig.logic->OpenBrowseSection(1);
  EXPECT_EQ(s.BrowsePage, 6);
  EXPECT_FALSE(s.BrowseMoreFlags[0]);
  EXPECT_FALSE(s.BrowseMoreFlags[1]);
  rig.logic->OpenBrowseSection(0);
  EXPECT_EQ(s.BrowsePage, 1);
  EXPECT_TRUE(s.BrowseMoreFlags[0]);
  EXPECT_FALSE(s.BrowseMoreFlags[1]);
  for (int page = 2; page <= 5; ++page) {
    rig.logic->BrowseNext(s.BrowseFirstPage, s.BrowseLastPage);
    EXPECT_EQ(s.BrowsePage, page);
  }
  EXPECT_FALSE(s.BrowseMoreFlags[0]);
  EXPECT_TRUE(s.BrowseMoreFlags[1]);
  rig.logic->BrowseNext(s.BrowseFirstPage, s.BrowseLastPage);
  EXPECT_EQ(s.BrowsePage, 5);
  rig.logic->OpenBrowseSection(48);
  EXPECT_EQ(s.BrowsePage, 1633);
  EXPECT_EQ(s.BrowseLastPage, 1683);
  // Sections run from 0 to 48; an index outside them leaves the open page as it was.
  for (int bad : {49, -1, 1000}) {
    rig.logic->OpenBrowseSection(bad);
    EXPECT_EQ(s.BrowsePage, 1633);
  }
  EXPECT_EQ(rig.search.Calls("GetImageBuff").back(), "GetImageBuff(1633,0,107)");
}

TEST(Browse, MenuScrollsAndOpensTheClickedSection) {
  Rig rig;
  auto& s = rig.state;
  std::vector<int32_t> offsets;
  for (int i = 0; i < 5; ++i) {
    rig.logic->MenuArrow(1);
    offsets.push_back(s.MenuScrollOffset);
  }
  // Each arrow moves 80, cut off at the ends: 240 + 80 would be 320 but stops at 304, and on the
  // way back 64 - 80 stops at 0.
  EXPECT_EQ(offsets, (std::vector<int32_t>{80, 160, 240, 304, 304}));
  // A row is 16 high, so offset 304 hides 19 rows and row 29 is item 48, the last section.
  EXPECT_EQ(rig.logic->MenuItemAt(29), 48);
  offsets.clear();
  for (int i = 0; i < 5; ++i) {
    rig.logic->MenuArrow(0);
    offsets.push_back(s.MenuScrollOffset);
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{224, 144, 64, 0, 0}));
  rig.logic->MenuArrow(1);
  rig.logic->MenuArrow(0);
  EXPECT_EQ(s.MenuScrollOffset, 0);
  s.MenuScrollOffset = 144;
  // Offset 144 hides 9 rows, so row 3 is item 12, which opens at the first page of its section.
  rig.logic->MenuRow(3);
  EXPECT_EQ(s.MenuSelectedItem, 12);
  EXPECT_EQ(s.BrowseFirstPage, 223);
  EXPECT_EQ(s.BrowseLastPage, 244);
  EXPECT_EQ(s.BrowsePage, 223);
}

}  // namespace
}  // namespace mainlogic::testing
