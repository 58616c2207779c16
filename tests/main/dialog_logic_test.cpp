/*
 * Tests the logic behind the query dialogs without opening a window: reading the two table files,
 * finding radicals on the chart, turning typed text into search keys, and what each dialog's OK
 * does. The OK tests run on a DialogRig, whose fake search finds records only under the query keys
 * seeded in it and logs each call. They compare the returned outcome with that log and with the
 * shared MainState: a search that finds something closes the dialog and fills the results, while
 * anything else keeps it open, with or without a message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <algorithm>

#include "fakes.h"
#include "main/dialog_logic.h"
#include "resources/query_charts.h"

namespace mainlogic::testing {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Builds the radical table from the chart layout in the resources, with the centre of each cell as
// its position, because hits are measured from the centre.
std::vector<RadicalCell> ChartTable() {
  std::vector<RadicalCell> cells;
  for (const resources::ChartCell& c : resources::RadicalChartLayout().cells)
    cells.push_back({resources::ChartCentreX(c), resources::ChartCentreY(c), c.code, c.preview_cell});
  return cells;
}

// ---- table files --------------------------------------------------------------------------------

TEST(RadicalTable, RoundTripsAndRefusesDamagedFiles) {
  // A record takes 16 bytes, so two make 32. The second code has its upper half set, which shows
  // that all 32 bits survive the round trip.
  const std::vector<RadicalCell> cells = {{165, 540, 0x4E00, 0}, {480, 2520, 0xFFFF56D7u, 30}};
  const std::string bytes = EncodeRadicalTable(cells);
  ASSERT_EQ(bytes.size(), 32u);
  std::vector<RadicalCell> back;
  std::string error;
  ASSERT_TRUE(ParseRadicalTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back, &error));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].RadicalCode, 0xFFFF56D7u);
  EXPECT_EQ(back[1].CellIndex, 30);

  // An empty file is a table without records.
  EXPECT_TRUE(ParseRadicalTable(nullptr, 0, &back, &error));
  EXPECT_TRUE(back.empty());

  std::string bad_cell = bytes;
  bad_cell[16 + 12] = static_cast<char>(253);  // preview cell past the strip
  std::string negative_cell = bytes;
  // The cell index starts at byte 12 of a record with its lowest byte first, so byte 15 is its top
  // byte: 0x80 there sets the sign bit and makes the index negative.
  negative_cell[16 + 15] = static_cast<char>(0x80);
  // A whole number of records, one more than the limit, unlike the 31-byte and 1-byte cases, which
  // end inside a record.
  const std::string huge((kRadicalTableMaxRecords + 1) * kRadicalRecordSize, '\0');
  for (const std::string& damaged : {bytes.substr(0, 31), bytes.substr(0, 1), bad_cell, negative_cell, huge}) {
    // Starts with a record in the output, so the check for an empty table proves that a refusal
    // clears what the caller passed in.
    back = {{1, 2, 3, 4}};
    error.clear();
    const std::vector<uint8_t> b = Bytes(damaged);
    EXPECT_FALSE(ParseRadicalTable(b.data(), b.size(), &back, &error)) << damaged.size();
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(error.empty());
  }
}

TEST(ZhuyinTable, NeedsExactlyFortyOneCharacterRecords) {
  std::vector<ZhuyinKey> keys(kZhuyinRecords);
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i].CodePoint = 0x3105 + static_cast<int32_t>(i);
    // Key numbers run from 41 down to 1 while the code points go up: the first record has key 41
    // and the last has key 1. A lookup by position instead of by KeyNumber would return the wrong
    // symbol below.
    keys[i].KeyNumber = static_cast<int32_t>(keys.size() - i);  // any order
  }
  const std::string bytes = EncodeZhuyinTable(keys);
  ASSERT_EQ(bytes.size(), 41u * 12u);
  std::vector<ZhuyinKey> back;
  std::string error;
  const std::vector<uint8_t> b = Bytes(bytes);
  ASSERT_TRUE(ParseZhuyinTable(b.data(), b.size(), &back, &error)) << error;
  EXPECT_EQ(IndexToString(back, 41), u"\u3105");
  EXPECT_EQ(IndexToString(back, 1), std::u16string(1, static_cast<char16_t>(0x3105 + 40)));
  // Keys are numbered 1 to 41, so 0 and 42 lie just outside on either side and give no text.
  EXPECT_EQ(IndexToString(back, 0), u"");
  EXPECT_EQ(IndexToString(back, 42), u"");

  // The code point starts at byte 4 of a record, lowest byte first. The three copies turn the
  // first one, 0x3105, into 0xD800 (half of a surrogate pair), 0, and 0x13105 (too big for one
  // UTF-16 unit).
  std::string surrogate = bytes, zero = bytes, wide = bytes;
  surrogate[4 + 1] = static_cast<char>(0xD8);
  surrogate[4] = 0;
  zero[4] = zero[5] = 0;
  wide[4 + 2] = 1;
  for (const std::string& damaged : {bytes.substr(0, bytes.size() - 1), bytes + "x", std::string(), surrogate, zero, wide}) {
    back.assign(3, ZhuyinKey{});
    const std::vector<uint8_t> d = Bytes(damaged);
    EXPECT_FALSE(ParseZhuyinTable(d.data(), d.size(), &back, &error)) << damaged.size();
    EXPECT_TRUE(back.empty());
  }
}

TEST(TableFiles, MissingFileIsAnErrorAndOversizedIsRefusedUnread) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dlg-tables-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<RadicalCell> cells;
  std::vector<ZhuyinKey> keys;
  std::string error;
  EXPECT_FALSE(ReadRadicalTable(dir.string(), &cells, &error));
  EXPECT_FALSE(ReadZhuyinTable(dir.string() + "/", &keys, &error));
  {
    // The inner block ends the life of both streams, so the files are flushed and closed before
    // they are read back.
    std::ofstream(dir / kRadicalTableFile, std::ios::binary) << EncodeRadicalTable(ChartTable());
    std::ofstream big(dir / kZhuyinTableFile, std::ios::binary);
    // 65536 bytes against the 492 of a proper table. The text of the error then tells the refusal
    // for size from the one for a missing file.
    big << std::string(1 << 16, 'x');
  }
  EXPECT_TRUE(ReadRadicalTable(dir.string(), &cells, &error)) << error;
  EXPECT_EQ(cells.size(), resources::kRadicals.size() + resources::kMainlandForms.size());
  EXPECT_FALSE(ReadZhuyinTable(dir.string(), &keys, &error));
  EXPECT_NE(error.find("larger"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// ---- the radical chart --------------------------------------------------------------------------

TEST(RadicalChart, EveryCellIsHitAtItsCentreAndNoCellsOverlap) {
  const std::vector<RadicalCell> table = ChartTable();
  for (const RadicalCell& c : table) {
    // Hit boxes have the same size around every centre, so if one box reached a neighbour's
    // centre, the reverse would be true too, and one of the two lookups would return the wrong
    // cell.
    const RadicalHit hit = RadicalAtPoint(table, static_cast<float>(c.X), static_cast<float>(c.Y));
    EXPECT_EQ(hit.code, static_cast<int32_t>(c.RadicalCode));
    EXPECT_EQ(hit.cell_index, c.CellIndex);
  }
  // The chart fits the picture and the strip has a cell for every radical.
  const resources::ChartLayout layout = resources::RadicalChartLayout();
  EXPECT_LE(layout.cells.back().top + resources::kChartCell, resources::kChartHeight);
  EXPECT_LE(static_cast<int>(layout.cells.size()), resources::kPreviewColumns * resources::kPreviewRows);
  // 囗 (radical 31) is on the chart.
  EXPECT_EQ(FindRadicalCell(table, u"56d7"), 30);
}

TEST(RadicalChart, MainlandFormsFollowTheirRadicalWithCellsOfTheirOwn) {
  const resources::ChartLayout layout = resources::RadicalChartLayout();
  std::set<int> previews;
  std::set<char16_t> codes;
  for (const resources::ChartCell& c : layout.cells) {
    // insert reports false in second when the value is already in the set, so both lines fail on
    // the first duplicate.
    EXPECT_TRUE(previews.insert(c.preview_cell).second) << "preview cell " << c.preview_cell << " twice";
    EXPECT_TRUE(codes.insert(c.code).second) << "U+" << std::hex << int(c.code) << " twice";
  }
  // Each Mainland form stands right after its radical (wrapping to the next row if need be).
  for (size_t i = 1; i < layout.cells.size(); ++i) {
    const resources::ChartCell& c = layout.cells[i];
    if (!c.mainland) continue;
    const auto form = std::find_if(resources::kMainlandForms.begin(), resources::kMainlandForms.end(),
                                   [&](const resources::RadicalForm& f) { return f.code == c.code; });
    ASSERT_NE(form, resources::kMainlandForms.end());
    // Radical numbers count from 1 and the array from 0, hence the minus 1. Looking only at the
    // cell directly before also means that a radical can have no more than one Mainland form.
    EXPECT_EQ(layout.cells[i - 1].code, resources::kRadicals[size_t(form->radical - 1)].code)
        << "U+" << std::hex << int(c.code);
  }
  // The information page finds 马 and 馬 at cells of their own, and a click on 马's cell picks it.
  const std::vector<RadicalCell> table = ChartTable();
  const int32_t ma = FindRadicalCell(table, u"9a6c");
  // The 214 traditional radicals take indexes 0 to 213, so a form with a cell of its own must come
  // after them. 馬 is radical 187 and therefore has index 186.
  EXPECT_GE(ma, 214);
  EXPECT_EQ(FindRadicalCell(table, u"99AC"), 186);
  for (const RadicalCell& c : table) {
    if (c.RadicalCode != 0x9A6C) continue;
    EXPECT_EQ(RadicalAtPoint(table, float(c.X), float(c.Y)).cell_index, ma);
  }
}

TEST(RadicalChart, HitBoxIsOpenAndYRoundsHalfToEven) {
  // The box reaches less than 110 units from the centre on each side: around 1000, 891 and 1109
  // are in, 890 and 1110 are out. Only y is rounded to the nearest whole number first, so 1109.9
  // is still inside as x while 1109.5 is already outside as y.
  const std::vector<RadicalCell> table = {{1000, 1000, 0x4E00, 0}, {1000, 2000, 0x4E28, 1}};
  const struct {
    float x, y;
    int32_t code;
  } cases[] = {
      {1000, 1000, 0x4E00}, {1109, 1000, 0x4E00}, {1110, 1000, 0},  {890, 1000, 0},     {891, 1000, 0x4E00},
      {1000, 1109, 0x4E00}, {1000, 1110, 0},      {1000, 890, 0},   {1109.9f, 1000, 0x4E00},
      // 1109.5 rounds to 1110 (even): out; 1108.5 rounds to 1108: in; 890.5 rounds to 890: out.
      {1000, 1109.5f, 0},   {1000, 1108.5f, 0x4E00}, {1000, 890.5f, 0}, {1000, 2000, 0x4E28},
  };
  for (const auto& c : cases) EXPECT_EQ(RadicalAtPoint(table, c.x, c.y).code, c.code) << c.x << "," << c.y;
  // With no cell to hit, the index is -1, which can't be confused with the first cell, 0.
  EXPECT_EQ(RadicalAtPoint({}, 1000, 1000).cell_index, -1);
}

TEST(RadicalChart, FindsCodeByItsLastFourHexDigitsIgnoringCase) {
  // The first two codes share their low 16 bits, 4e00, so the answer 7 rather than 9 shows that
  // the earlier record wins.
  const std::vector<RadicalCell> table = {{0, 0, 0xFFFF4E00u, 7}, {0, 0, 0x4E00, 9}, {0, 0, 0xABC, 11}};
  EXPECT_EQ(FindRadicalCell(table, u"4e00"), 7);
  EXPECT_EQ(FindRadicalCell(table, u"4E00"), 7);
  EXPECT_EQ(FindRadicalCell(table, u"abc"), 11);  // no leading zeros
  EXPECT_EQ(FindRadicalCell(table, u"0abc"), -1);
  EXPECT_EQ(FindRadicalCell(table, u""), -1);
  EXPECT_EQ(FindRadicalCell({}, u"4e00"), -1);
}

TEST(StrokeBoxes, NumbersAndTheirFirstTwoCharacters) {
  // The number check judges the whole text and allows outer spaces, a sign and a decimal point.
  // The count then uses only two characters, so "123" gives 12, "2.5" gives 2, and a very long
  // number can't overflow. Text that is not a number gives 0, even "1 2", which starts with a
  // digit. A valid number may also give 0 or less, as ".5" and "-3" do.
  const struct {
    const char16_t* text;
    bool number;
    int16_t count;
  } cases[] = {
      {u"12", true, 12}, {u"123", true, 12}, {u"7", true, 7},  {u"-3", true, -3},  {u"2.5", true, 2},
      {u" 8 ", true, 8}, {u"+5", true, 5},   {u".5", true, 0}, {u"a", false, 0},   {u"", false, 0},
      {u"-", false, 0},  {u"1e5", false, 0}, {u"0x1", false, 0}, {u"1 2", false, 0}, {u"99999999999", true, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsStrokeNumber(c.text), c.number) << Narrow(c.text);
    EXPECT_EQ(ParseStrokeCount(c.text), c.count) << Narrow(c.text);
  }
}

// ---- readings -----------------------------------------------------------------------------------

TEST(Readings, SearchKeysFromSyllableAndTone) {
  // The tone is a list index from 0, and the pinyin key ends in that index plus one: 1 gives "2",
  // and -1, for no choice, gives "0". Outer spaces are dropped and the syllable is cut to seven
  // letters before the digit is added.
  EXPECT_EQ(PinyinSearchKey(u"zhuang", 1), u"zhuang2");
  EXPECT_EQ(PinyinSearchKey(u"  abcdefghi ", 0), u"abcdefg1");
  EXPECT_EQ(PinyinSearchKey(u"ma", 4), u"ma5");
  EXPECT_EQ(PinyinSearchKey(u"ma", -1), u"ma0");
  // A zhuyin key ends in a tone mark instead of a digit. The first tone and no choice both add
  // nothing, so indexes 0 and -1 give the same key. The syllable is cut to three symbols before
  // the mark is added.
  EXPECT_EQ(ZhuyinSearchKey(u"ㄓㄨㄤ", 2), u"ㄓㄨㄤ\u02C7");
  EXPECT_EQ(ZhuyinSearchKey(u"ㄓㄨㄤ", 0), u"ㄓㄨㄤ");
  EXPECT_EQ(ZhuyinSearchKey(u"ㄓㄨㄤ", -1), u"ㄓㄨㄤ");
  // The typed 一 is the Chinese character for one; the key must hold the zhuyin symbol ㄧ, which
  // looks the same but has another code.
  EXPECT_EQ(ZhuyinSearchKey(u"一ㄢ", 0), u"ㄧㄢ");
  EXPECT_EQ(ZhuyinSearchKey(u"  ㄅㄆㄇㄈ", 1), u"ㄅㄆㄇ\u02CA");
  EXPECT_EQ(ZhuyinSearchKey(u"ㄇㄚ", 4), u"ㄇㄚ\u02D9");
  EXPECT_EQ(ZhuyinSearchKey(u"ㄇㄚ", 3), u"ㄇㄚ\u02CB");
  // Tone keys ˇ ˋ ˊ ˙ select list indexes 2, 3, 1, 4; no key selects the first tone.
  EXPECT_EQ(ToneOfKey(2), 2);
  EXPECT_EQ(ToneOfKey(3), 3);
  EXPECT_EQ(ToneOfKey(5), 1);
  EXPECT_EQ(ToneOfKey(6), 4);
  for (int k : {0, 1, 4, 7, 40, 41, 42, 43}) EXPECT_EQ(ToneOfKey(k), -1) << k;
}

TEST(CaretEdits, InsertBackspaceDelete) {
  CaretText r = InsertAtCaret({u"ㄅㄚㄥ", 2}, u"ㄧ");
  EXPECT_EQ(r.text, u"ㄅㄚㄧㄥ");
  EXPECT_EQ(r.caret, 3);
  r = InsertAtCaret({u"ab", 1}, u"");  // a key without a symbol still moves the caret
  EXPECT_EQ(r.text, u"ab");
  EXPECT_EQ(r.caret, 2);
  // The caret already stands at the end, so a key without a symbol can't push it past the text.
  r = InsertAtCaret({u"ab", 2}, u"");
  EXPECT_EQ(r.caret, 2);
  // A caret beyond the text counts as the end, so the symbol is appended.
  r = InsertAtCaret({u"ab", 99}, u"c");
  EXPECT_EQ(r.text, u"abc");
  r = BackspaceAtCaret({u"abc", 0});
  EXPECT_EQ(r.text, u"abc");
  EXPECT_EQ(r.caret, 0);
  r = BackspaceAtCaret({u"abc", 3});
  EXPECT_EQ(r.text, u"ab");
  EXPECT_EQ(r.caret, 2);
  // Delete takes the character after the caret and leaves the caret in place, so at the end there
  // is nothing to take.
  r = DeleteAtCaret({u"abc", 3});
  EXPECT_EQ(r.text, u"abc");
  r = DeleteAtCaret({u"abc", 0});
  EXPECT_EQ(r.text, u"bc");
  EXPECT_EQ(r.caret, 0);
}

// ---- the dialogs' OK ----------------------------------------------------------------------------

struct DialogRig : Rig {
  // Seeds the same three records under every query key that should succeed. They are records the
  // Rig base has already given fields, so the result rows have something to show. A key holds the
  // search arguments without the paging: a dialog that builds any other value finds nothing, and
  // the test sees a message instead of results.
  DialogRig() {
    std::vector<int32_t> found = {500, 501, 502};
    search.finds["rad:" + std::to_string(0x56D7) + ":8:8:1"] = found;
    search.finds["rad:" + std::to_string(0x56D7) + ":0:0:0"] = found;
    search.finds["stroke:11:1"] = found;
    search.finds["pinyin:guo2"] = found;
    search.finds["zhuyin:" + Narrow(u"ㄍㄨㄛ\u02CA")] = found;
    search.finds["order:125:0"] = found;
  }
  void ExpectResults(QueryKind kind) {
    EXPECT_TRUE(state.jieguoclick);
    EXPECT_EQ(state.findjilu, 3);
    EXPECT_EQ(state.PageNum, 0);
    // Exactly one of these five flags may be set, the one for the kind of query that ran; a flag
    // left over from another kind fails here.
    EXPECT_EQ(state.BuShouTai, kind == QueryKind::kRadical);
    EXPECT_EQ(state.ZongBiHuaTai, kind == QueryKind::kTotalStrokes);
    EXPECT_EQ(state.YinDuTai, kind == QueryKind::kPinyin);
    EXPECT_EQ(state.ZhuYinTai, kind == QueryKind::kZhuyin);
    EXPECT_EQ(state.BiShunTai, kind == QueryKind::kOrder);
    EXPECT_TRUE(state.rows[0].visible);
  }
};

TEST(RadicalOk, ValidatesInOrderAndSearchesTheRange) {
  // The inputs are the way of searching, the start and end of the stroke range, the total strokes,
  // the picked radical with its code, and two flags that are true when left out. The first flag
  // goes into the radical search and the second into the total-strokes search. An empty start
  // becomes "0" and is written back to the box; an end that is empty, zero or not a number takes
  // the value of the start. A reversed range such as 5 to 2 is passed on as it is.
  const struct {
    RadicalDialogInput in;
    int message;
    const char* search;  // the counting search, or "" for none
    const char16_t* text1_after;
  } cases[] = {
      {{true, u"", u"", u"", u"", 0}, 133, "", u"0"},                      // nothing picked
      {{true, u"x", u"", u"", u"囗", 0x56D7}, 148, "", u"x"},             // start not a number
      {{true, u"", u"", u"", u"囗", 0x56D7, false}, 0, "SearchRadStroke(22231,0,0,0,0,3)", u"0"},
      {{true, u"3", u"", u"", u"囗", 0x56D7}, 131, "SearchRadStroke(22231,3,3,1,0,3)", u"3"},
      {{true, u"3", u"0", u"", u"囗", 0x56D7}, 131, "SearchRadStroke(22231,3,3,1,0,3)", u"3"},
      {{true, u"3", u"z", u"", u"囗", 0x56D7}, 131, "SearchRadStroke(22231,3,3,1,0,3)", u"3"},
      {{true, u"5", u"2", u"", u"囗", 0x56D7}, 131, "SearchRadStroke(22231,5,2,1,0,3)", u"5"},
      {{true, u"123", u"", u"", u"囗", 0x56D7}, 131, "SearchRadStroke(22231,12,12,1,0,3)", u"123"},
      // The radical's code unit is its low 16 bits.
      {{true, u"8", u"", u"", u"囗", static_cast<int32_t>(0xFFFF56D7u)}, 0, "SearchRadStroke(22231,8,8,1,0,3)", u"8"},
      // Total-strokes way: the pick and the range are ignored.
      {{false, u"", u"", u"", u"囗", 0x56D7}, 134, "", u""},
      {{false, u"", u"", u"1x", u"", 0}, 147, "", u""},
      {{false, u"", u"", u"11", u"", 0}, 0, "SearchStroke(11,1,0,3)", u""},
      {{false, u"", u"", u"11", u"", 0, true, false}, 131, "SearchStroke(11,0,0,3)", u""},
  };
  for (const auto& c : cases) {
    DialogRig rig;
    // The OK handler changes text1 in its argument, so each case runs on a copy.
    RadicalDialogInput in = c.in;
    const OkOutcome out = RadicalDialogOk(*rig.logic, rig.search, in);
    EXPECT_EQ(out.message, c.message) << c.search;
    EXPECT_EQ(out.close, c.message == 0) << c.search;
    EXPECT_EQ(in.text1, c.text1_after) << c.search;
    if (*c.search == 0) {
      EXPECT_TRUE(rig.search.log.empty());
    } else {
      ASSERT_FALSE(rig.search.log.empty());
      EXPECT_EQ(rig.search.log[0], c.search);
    }
    if (out.close) rig.ExpectResults(in.radical_mode ? QueryKind::kRadical : QueryKind::kTotalStrokes);
    else EXPECT_FALSE(rig.state.jieguoclick);
  }
}

TEST(RadicalOk, FailedSearchIsSilentAndLeavesTheWindow) {
  DialogRig rig;
  // Makes the call itself fail, which differs from a search that finds nothing: that one shows
  // message 131, this one shows none.
  rig.search.failing.insert("SearchStroke(11,1,0,3)");
  RadicalDialogInput in{false, u"", u"", u"11", u"", 0, true, true};
  const OkOutcome out = RadicalDialogOk(*rig.logic, rig.search, in);
  EXPECT_FALSE(out.close);
  EXPECT_EQ(out.message, 0);
  EXPECT_EQ(rig.state.findjilu, 0);
}

TEST(ReadingOk, MessagesDifferByWayAndTheKeyReachesTheRunner) {
  {
    DialogRig rig;
    EXPECT_EQ(PinyinDialogOk(*rig.logic, rig.search, u"  ", 0).message, 135);
    EXPECT_EQ(ZhuyinDialogOk(*rig.logic, rig.search, u"  ", 0).message, 131);
    EXPECT_TRUE(rig.search.log.empty());
    // Tone index 0 becomes the digit 1, so this is the key built from "xyz" below.
    rig.search.failing.insert("pinyin:xyz1");
    EXPECT_EQ(PinyinDialogOk(*rig.logic, rig.search, u"xyz", 0).message, 131);  // never silent
    // Nothing is seeded for this key, so the search succeeds with no records and ends in the same
    // message as a failed one.
    EXPECT_EQ(ZhuyinDialogOk(*rig.logic, rig.search, u"ㄅ", 0).message, 131);
  }
  {
    DialogRig rig;
    // The spaces are dropped and tone index 1 becomes 2, which gives the seeded key guo2.
    const OkOutcome out = PinyinDialogOk(*rig.logic, rig.search, u" guo ", 1);
    EXPECT_TRUE(out.close);
    rig.ExpectResults(QueryKind::kPinyin);
    EXPECT_EQ(rig.state.memory.szPinYin, u"guo2");
  }
  {
    DialogRig rig;
    const OkOutcome out = ZhuyinDialogOk(*rig.logic, rig.search, u"ㄍㄨㄛ", 1);
    EXPECT_TRUE(out.close);
    rig.ExpectResults(QueryKind::kZhuyin);
    EXPECT_EQ(rig.state.memory.szZhuYin, u"ㄍㄨㄛ\u02CA");
  }
}

TEST(OrderOk, StrokesBecomeDigitsAndFormsPassThrough) {
  DialogRig rig;
  EXPECT_EQ(OrderDialogOk(*rig.logic, rig.search, u"", false).message, 136);
  // Letters stand for no stroke, so nothing is left to search for and the answer is the same as
  // for an empty box.
  EXPECT_EQ(OrderDialogOk(*rig.logic, rig.search, u"abc", false).message, 136);
  // 一, 〡 and 乙 become 1, 2 and 5. Records are seeded only for "order:125:0", so with the flag set
  // the same strokes find nothing.
  EXPECT_EQ(OrderDialogOk(*rig.logic, rig.search, u"一〡乙", true).message, 131);
  EXPECT_EQ(rig.search.log.back(), "SearchOrder(125,1,0,3)");
  // ╯ becomes the digit 3. This call fails outright, and like the stroke search it stays silent.
  rig.search.failing.insert("SearchOrder(3,0,0,3)");
  EXPECT_EQ(OrderDialogOk(*rig.logic, rig.search, u"╯", false).message, 0);
  const OkOutcome out = OrderDialogOk(*rig.logic, rig.search, u"一〡乙", false);
  EXPECT_TRUE(out.close);
  rig.ExpectResults(QueryKind::kOrder);
  EXPECT_EQ(rig.state.memory.szOrder, u"125");
}

}  // namespace
}  // namespace mainlogic::testing
