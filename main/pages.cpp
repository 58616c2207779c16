// The result and information pages: query runners, result page, paging, information page,
// image and sound hand-off, book paging and browsing.
#include <algorithm>

#include "main/book_sections.h"
#include "main/main_logic.h"
#include "main/text_rules.h"

namespace mainlogic {

// The state, the search, the sound control and the host are held by reference and the displays by
// pointer, so all of them must outlive this object; only the folder string is its own copy.
MainLogic::MainLogic(MainState& state, SearchControl& search,
                     const std::array<DisplayControl*, 8>& displays, SoundControl& sound,
                     MainHost& host, std::string program_folder)
    : s_(state), search_(search), displays_(displays), sound_(sound), host_(host),
      program_folder_(std::move(program_folder)) {}

// ---- runners ---------------------------------------------------------------------------------
// Each runner remembers its arguments only once its search has succeeded: a failed search must
// not leave the memory of the kind on screen pointing at a query whose results are not shown.

namespace {
// The same 3 is written out in ShowResultPage, NextChar and ShowRow and is the size of the rows
// array in MainState, so this value cannot change alone.
constexpr int32_t kPageRows = 3;
}

// Shared ending of the runners; its return leaves the runner itself. The total is taken before the
// page is drawn because drawing loads records through the same search control. With 0 hits the
// rows and panels stay as they are and no message appears here: the caller learns it from the
// returned 0.
#define ETOVASK_RUNNER_TAIL()                                \
  const int32_t total = search_.dwRecordNo();                \
  s_.ResultTotal = total;                                    \
  if (total > 0) ShowResultPage(search_.dwRecordNo(), kPageRows, 0); \
  return total

int32_t MainLogic::RunWordSearch(int16_t wcWord, int32_t dwTransform) {
  // SearchWord takes the page size before the start; the other searches take the start first.
  if (!search_.SearchWord(wcWord, dwTransform, kPageRows, 0)) return 0;
  s_.memory.wcWord = wcWord;
  s_.memory.dwTransform = dwTransform;
  ETOVASK_RUNNER_TAIL();
}

int32_t MainLogic::RunOrderSearch(const std::u16string& szOrder, bool bNew) {
  if (!search_.SearchOrder(szOrder, bNew, 0, kPageRows)) return 0;
  s_.memory.szOrder = szOrder;
  s_.memory.bNewOrder = bNew;
  ETOVASK_RUNNER_TAIL();
}

int32_t MainLogic::RunPinyinSearch(const std::u16string& szPinYin) {
  if (!search_.SearchPinYin(szPinYin, 0, kPageRows)) return 0;
  s_.memory.szPinYin = szPinYin;
  ETOVASK_RUNNER_TAIL();
}

int32_t MainLogic::RunZhuyinSearch(const std::u16string& szZhuYin) {
  if (!search_.SearchZhuYin(szZhuYin, 0, kPageRows)) return 0;
  s_.memory.szZhuYin = szZhuYin;
  ETOVASK_RUNNER_TAIL();
}

int32_t MainLogic::RunRadicalSearch(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke, bool bNew) {
  if (!search_.SearchRadStroke(wcRad, nStartStroke, nEndStroke, bNew, 0, kPageRows)) return 0;
  s_.memory.wcRad = wcRad;
  s_.memory.nStartStroke = nStartStroke;
  s_.memory.nEndStroke = nEndStroke;
  s_.memory.bNewRad = bNew;
  ETOVASK_RUNNER_TAIL();
}

int32_t MainLogic::RunStrokeSearch(int16_t nStroke, bool bNew) {
  if (!search_.SearchStroke(nStroke, bNew, 0, kPageRows)) return 0;
  s_.memory.nStroke = nStroke;
  s_.memory.bNewStroke = bNew;
  ETOVASK_RUNNER_TAIL();
}

#undef ETOVASK_RUNNER_TAIL

// ---- result page -----------------------------------------------------------------------------

int MainLogic::ShowResultPage(int32_t total, int32_t page_size, int32_t start) {
  // Widened to 64 bits so that the subtraction cannot overflow. With 7 hits, start 6 leaves 1 row
  // and start 7 leaves none, which takes the message path.
  const int64_t left = int64_t{total} - start;
  const int rows = left >= 3 ? 3 : left > 0 ? static_cast<int>(left) : 0;
  s_.jieguotab_visible = true;
  if (rows == 0) {
    for (ResultRow& row : s_.rows) row.visible = false;
    s_.jieguotab_visible = true;
    host_.ShowMessage(126);
    return 0;
  }
  // Every row starts empty, so a field that cannot be read never shows the previous page's
  // value, and a row's hidden boxes never point at the previous page's record.
  for (size_t r = 0; r < s_.rows.size(); ++r) {
    // The old visibility is carried through the reset and settled only by the last loop, after the
    // new texts are in place.
    const bool visible = s_.rows[r].visible;
    s_.rows[r] = ResultRow{};
    s_.rows[r].visible = visible;
    s_.RowImageFlags[r].clear();
  }
  // A page size of 0 or less still reads one row.
  const int count = std::min(rows, std::max(page_size, 1));
  // All reads by result number come first: ExGetRecord replaces the held document.
  for (int r = 0; r < count; ++r) {
    // Result numbers start at 1 and run over the whole hit list, not over the page: with start 3
    // the rows read results 4, 5 and 6.
    const int32_t i = start + 1 + r;
    ResultRow& row = s_.rows[static_cast<size_t>(r)];
    // The record number comes from dwRowNo after this read, not from the field's text. When the
    // read fails, both Text35 and Text37 stay empty and ShowRow refuses the row.
    if (search_.GetFieldValue2(i, 1)) {
      row.Text37 = search_.wcFieldValue();
      row.Text35 = DecimalText(search_.dwRowNo());
    }
    if (search_.GetFieldValue2(i, 5)) {
      const std::u16string v = search_.wcFieldValue();
      // One field carries two things: its last character is the flag ShowEntryImage compares with
      // "0", and its rounded number is the book page. A value of "12.0" gives flag "0" and page
      // 12.
      if (!v.empty()) s_.RowImageFlags[static_cast<size_t>(r)] = v.substr(v.size() - 1);
      if (auto page = ParsePageValue(v)) row.Text36 = DecimalText(*page);
    }
    if (search_.GetFieldValue2(i, 2)) {
      row.Text1 = search_.wcFieldValue();
      // Rows 0 to 2 draw on display instances 2 to 4, so these must stay consecutive.
      ShowHeadGlyph(ParseCodeString(row.Text1), kFirstRowGlyphDisp + r, false);
    }
    if (search_.GetFieldValue2(i, 16)) {
      const std::u16string v = search_.wcFieldValue();
      if (!v.empty()) {
        ToneSplit t = SplitPinyin(v);
        row.Text31 = std::move(t.syllable);
        row.Text32 = std::move(t.tone);
      }
    }
    if (search_.GetFieldValue2(i, 17)) {
      const std::u16string v = search_.wcFieldValue();
      if (!v.empty()) {
        ToneSplit t = SplitZhuyin(v);
        row.Text33 = std::move(t.syllable);
        row.Text34 = std::move(t.tone);
      }
    }
  }
  for (int r = 0; r < count; ++r) {
    const ResultRow& row = s_.rows[static_cast<size_t>(r)];
    // A row whose first field could not be read has an empty Text35 and gets no extras.
    if (auto record = ParseBoxNumber(row.Text35)) FillRowExtras(*record, r);
  }
  for (int r = 0; r < 3; ++r) s_.rows[static_cast<size_t>(r)].visible = r < rows;
  return rows;
}

// Loads the full record and then reads its fields as result 1, the only result after ExGetRecord.
// If the record cannot be loaded, the two boxes keep what they had, which is empty when
// ShowResultPage calls.
void MainLogic::FillRowExtras(int32_t record_no, int row) {
  if (row < 0 || row > 2) return;
  if (!search_.ExGetRecord(record_no)) return;
  ResultRow& r = s_.rows[static_cast<size_t>(row)];
  r.Text3 = search_.GetFieldValue2(1, 4) ? search_.wcFieldValue() : std::u16string();
  r.Text4 = search_.GetFieldValue2(1, 3) ? search_.wcFieldValue() : std::u16string();
}

// Repeats the last successful query of the kind on screen with another start, taking the arguments
// the runner stored. The first flag found set decides the kind; with none set nothing is searched
// and the result is false. ResultTotal is not updated here.
bool MainLogic::RequeryPage(int32_t start) {
  const QueryMemory& m = s_.memory;
  // One block at most runs: exactly one kind is set after a successful query.
  bool counted_kind = false;  // radical and total strokes render a count of 0 too
  bool ok = false;
  if (s_.ShuRuTai)
    ok = search_.SearchWord(m.wcWord, m.dwTransform, kPageRows, start);
  else if (s_.BiShunTai)
    ok = search_.SearchOrder(m.szOrder, m.bNewOrder, start, kPageRows);
  else if (s_.YinDuTai)
    ok = search_.SearchPinYin(m.szPinYin, start, kPageRows);
  else if (s_.ZhuYinTai)
    ok = search_.SearchZhuYin(m.szZhuYin, start, kPageRows);
  else if (s_.BuShouTai)
    ok = counted_kind = search_.SearchRadStroke(m.wcRad, m.nStartStroke, m.nEndStroke, m.bNewRad, start, kPageRows);
  else if (s_.ZongBiHuaTai)
    ok = counted_kind = search_.SearchStroke(m.nStroke, m.bNewStroke, start, kPageRows);
  // A failed search leaves the page on screen untouched and shows no message.
  if (!ok) return false;
  const int32_t n = search_.dwRecordNo();
  // For these two kinds a count of 0 goes through ShowResultPage, which hides the rows but keeps
  // the panel up with message 126. For the other kinds a count of 0 hides the whole panel below.
  if (counted_kind) return n >= 0 && ShowResultPage(n, kPageRows, start) > 0;
  if (n != 0) return ShowResultPage(n, kPageRows, start) > 0;
  s_.jieguotab_visible = false;
  host_.ShowMessage(126);
  return false;
}

// ---- information page ------------------------------------------------------------------------

void MainLogic::ShowCharInfo(int32_t record_no, int32_t entry_no) {
  // Playback is reset to the first reading, index 7 of VoiceAt, before the early returns, so even
  // a record that cannot be loaded clears the highlights.
  s_.Voicebtof = 7;
  for (int i : {5, 6, 7, 8, 18, 19, 20, 21}) s_.Text2_highlight[static_cast<size_t>(i)] = false;
  if (record_no < 0) return;
  if (!search_.ExGetRecord(record_no)) return;
  s_.xinxitab_visible = true;
  // DanZiTuShow is a toggle, so it may be called only while danzitu is set; otherwise it would
  // enlarge the image instead of restoring it.
  if (s_.danzitu) DanZiTuShow();
  s_.jieguotab_visible = false;
  s_.tovasktab_visible = false;

  auto& box = s_.Text2;
  // Reads a field of the record just loaded. On failure the target keeps its old text, so callers
  // must test the result before using it.
  auto read = [&](int16_t field, std::u16string* out) {
    if (!search_.GetFieldValue2(1, field)) return false;
    *out = search_.wcFieldValue();
    return true;
  };
  std::u16string v;
  // A box marked "keep" keeps its text when the read fails; the others are emptied.
  auto keep = [&](int16_t field, int b) {
    if (read(field, &v)) box[static_cast<size_t>(b)] = v;
  };
  auto strokes = [&](int16_t field, int b, bool empty_on_failure) {
    if (read(field, &v))
      box[static_cast<size_t>(b)] = StrokeDigitsToGlyphs(v);
    else if (empty_on_failure)
      box[static_cast<size_t>(b)].clear();
  };
  auto reading = [&](int16_t field, int syllable_box, int tone_box, bool pinyin, int voice) {
    ToneSplit t;
    if (read(field, &v)) {
      t = pinyin ? SplitPinyin(v) : SplitZhuyin(v);
    } else {
      // The scratch text still holds an earlier field here; without this it would be stored as the
      // voice of the missing reading.
      v.clear();
    }
    box[static_cast<size_t>(syllable_box)] = t.syllable;
    box[static_cast<size_t>(tone_box)] = t.tone;
    // The voice slot gets the unsplit reading, tone digit included, while the boxes get the two
    // parts. A voice of 0 means the reading is only displayed.
    if (voice != 0) s_.VoiceAt(voice) = v;
  };
  auto radical = [&](bool new_form) {
    // The radical code arrives in wcFieldValue, the same place field reads use, so it is handed on
    // before the next read.
    if (search_.GetRad(1, new_form)) host_.ShowRadicalImage(search_.wcFieldValue(), new_form);
  };
  auto emptied = [&](int16_t field, int b) {
    box[static_cast<size_t>(b)] = read(field, &v) ? v : std::u16string();
  };

  keep(6, 0);
  radical(true);
  keep(7, 1);
  keep(8, 2);
  strokes(12, 3, true);
  strokes(13, 4, false);
  // The three pinyin readings fill syllable boxes 5 to 7, tone boxes 9 to 11 and voice slots 7 to
  // 9, in step.
  reading(16, 5, 9, true, 7);
  reading(18, 6, 10, true, 8);
  reading(20, 7, 11, true, 9);
  keep(9, 13);
  radical(false);
  keep(10, 14);
  keep(11, 15);
  strokes(14, 16, true);
  strokes(15, 17, false);
  reading(17, 18, 22, false, 0);
  reading(19, 19, 23, false, 0);
  reading(21, 20, 24, false, 0);
  emptied(4, 26);
  emptied(2, 27);
  emptied(3, 28);
  // No field above feeds reading 10, so it is emptied to keep an earlier text from being played.
  s_.VoiceAt(10).clear();

  // An entry number of 0 or less skips the image step altogether and leaves CharImageShown as it
  // was.
  if (entry_no > 0) ShowEntryImage(entry_no);
  // Box 27 was emptied if its field could not be read, which makes the index 0. Both glyphs use
  // this one index and differ only in the form asked for.
  const int32_t index = ParseCodeString(box[27]);
  ShowHeadGlyph(index, kMainlandGlyphDisp, false);
  ShowHeadGlyph(index, kTraditionalGlyphDisp, true);
  s_.radical_pictures_visible = true;
}

bool MainLogic::ShowRow(int row) {
  if (row < 0 || row > 2) return false;
  const ResultRow& r = s_.rows[static_cast<size_t>(row)];
  const auto record = ParseBoxNumber(r.Text35);
  const auto page = ParseBoxNumber(r.Text36);
  const auto entry = ParseBoxNumber(r.Text37);
  // A row without a record is not stepped to.
  if (!record || !page || !entry) return false;
  // The current row must be set before ShowCharInfo, because ShowEntryImage looks up the image
  // flag by CurrentRow. All three numbers were checked first, so a refused row changes no state.
  s_.CurrentRow = static_cast<int16_t>(row);
  s_.tovaskyeNo = *page;
  s_.CurrentBookPage = *page;
  ShowCharInfo(*record, *entry);
  return true;
}

void MainLogic::NextChar(int32_t total, int16_t /*selected_row*/, int32_t page_start) {
  const int64_t d = int64_t{total} - page_start;
  if (d <= 0) return;
  // With 5 hits and a page starting at 3, two rows remain and the limit is row 1. Stepping ends at
  // the page's last row; it does not fetch the next page.
  const int limit = d >= 3 ? 2 : static_cast<int>(d) - 1;  // the last row the page shows
  if (s_.CurrentRow >= limit) return;
  ShowRow(s_.CurrentRow + 1);
}

void MainLogic::PrevChar(int32_t total, int16_t /*selected_row*/) {
  if (total <= 1) return;
  // Row 0 is the end here: going to the previous page is not done by this method.
  if (s_.CurrentRow <= 0) return;
  ShowRow(s_.CurrentRow - 1);
}

// ---- images and sound ------------------------------------------------------------------------

void MainLogic::FetchPage(int32_t page, int instance) {
  // The display supplies the buffer, the search fills it, and the display then draws it from the
  // result and length. The other image methods and PlayVoice follow the same sequence.
  DisplayControl& d = Disp(instance);
  int32_t slot = d.MyGetBuffAddress();
  if (!search_.GetImageBuff(page, false, slot, 0)) {
    // One immediate retry, without a message: a data disc may just have spun up.
    slot = d.MyGetBuffAddress();
    if (!search_.GetImageBuff(page, false, slot, 0)) return;
  }
  // Result and length describe the latest fetch, so they are read before the search control is
  // used again.
  const int32_t r = search_.nResult();
  const int32_t n = search_.nLength();
  d.MyDispTovaskImage(r, n);
}

void MainLogic::ShowBookPage(int32_t page) { FetchPage(page, kBookPageDisp); }
void MainLogic::ShowBrowsePage(int32_t page) { FetchPage(page, kBrowseDisp); }

void MainLogic::ShowEntryImage(int32_t entry_no) {
  // Cleared first, so each early return leaves it false; only a successful draw sets it.
  s_.CharImageShown = false;
  DisplayControl& d = Disp(kEntryImageDisp);
  const int row = s_.CurrentRow;
  const bool has_image = row >= 0 && row <= 2 && s_.RowImageFlags[static_cast<size_t>(row)] == u"0";
  if (!has_image) {
    // Without an image the display is given an empty result and redrawn, so the previous entry's
    // picture does not stay.
    d.MyDispTovaskImage(0, 0);
    d.MyReDraw();
    return;
  }
  const int32_t slot = d.MyGetBuffAddress();
  if (!search_.GetImageBuff(entry_no, true, slot, 0)) return;
  const int32_t r = search_.nResult();
  const int32_t n = search_.nLength();
  if (d.MyDispTovaskImage(r, n)) s_.CharImageShown = true;
}

void MainLogic::ShowHeadGlyph(int32_t index, int instance, bool traditional) {
  // Guards the index into the array of eight displays.
  if (instance < 0 || instance > 7) return;
  DisplayControl& d = Disp(instance);
  d.MySetDispMode(kModeStretch);
  const int32_t slot = d.MyGetBuffAddress();
  // GetHeadBuff takes the opposite sense of `traditional`: true asks for the other form.
  if (!search_.GetHeadBuff(index, !traditional, slot, 0)) return;
  const int32_t r = search_.nResult();
  const int32_t n = search_.nLength();
  d.MyDispHeader(r, n);
}

void MainLogic::PlayVoice(const std::u16string& reading) {
  const int32_t slot = sound_.MyGetBuffAddress();
  if (!search_.GetVoiceBuff(reading, slot, 0)) return;
  const int32_t r = search_.nResult();
  const int32_t n = search_.nLength();
  sound_.MyPronounce(r, n);
}

// Before a character is chosen there is no page to step from.
void MainLogic::NextBookPage() {
  if (s_.CurrentBookPage <= 0 || s_.CurrentBookPage >= kLastBookPage) return;
  // The page number moves before the fetch and stays moved if the fetch fails, since FetchPage
  // reports nothing back.
  ++s_.CurrentBookPage;
  ShowBookPage(s_.CurrentBookPage);
}

void MainLogic::PrevBookPage() {
  if (s_.CurrentBookPage <= kFirstBookPage) return;
  --s_.CurrentBookPage;
  ShowBookPage(s_.CurrentBookPage);
}

// ---- browsing --------------------------------------------------------------------------------

void MainLogic::OpenBrowseSection(int32_t section) {
  if (section < 0 || section >= kBookSectionCount) return;
  const BookSection& b = kBookSections[static_cast<size_t>(section)];
  s_.BrowseFirstPage = b.first;
  s_.BrowseLastPage = b.last;
  // Set one page before the section so that BrowseNext steps onto its first page: for a section
  // starting at 10, from 9 to 10. That call also sets both flags.
  s_.BrowsePage = b.first - 1;
  BrowseNext(s_.BrowseFirstPage, s_.BrowseLastPage);
  s_.browse_page_visible = true;
  s_.jieguotab_visible = false;
  s_.xinxitab_visible = false;
  s_.tovasktab_visible = false;
}

void MainLogic::BrowseNext(int32_t first, int32_t last) {
  if (s_.BrowsePage >= last) {
    s_.BrowseMoreFlags[0] = false;
    return;
  }
  ++s_.BrowsePage;
  ShowBrowsePage(s_.BrowsePage);
  // Flag 0 tells that a later page exists, flag 1 an earlier one. In a section from 10 to 12, page
  // 11 sets both and page 12 only flag 1.
  s_.BrowseMoreFlags[0] = s_.BrowsePage < last;
  s_.BrowseMoreFlags[1] = s_.BrowsePage > first;
}

void MainLogic::BrowsePrev(int32_t first, int32_t last) {
  // Mirrors BrowseNext: at the first page nothing is fetched and only the flag for earlier pages
  // is cleared.
  if (s_.BrowsePage <= first) {
    s_.BrowseMoreFlags[1] = false;
    return;
  }
  --s_.BrowsePage;
  ShowBrowsePage(s_.BrowsePage);
  s_.BrowseMoreFlags[0] = s_.BrowsePage < last;
  s_.BrowseMoreFlags[1] = s_.BrowsePage > first;
}

}  // namespace mainlogic
