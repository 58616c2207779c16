// The main window's commands: view switches, row selection, navigation, keys, toolbar, chapter
// menu and the hand-over from the query dialogs.
#include <algorithm>

#include "main/book_sections.h"
#include "main/main_logic.h"
#include "main/text_rules.h"
#include "resources/strings.h"

namespace mainlogic {
namespace {

// Copies a main-window string out of the resource table by number; the labels below append digits
// to the copy.
std::u16string String(int id) { return std::u16string(resources::MainString(id)); }

// page_num is the zero-based index of the page's first hit, and a page holds three: 0 gives page
// 1, 3 gives page 2 and 6 gives page 3.
std::u16string PageLabel(int32_t page_num) { return String(130) + DecimalText(page_num / 3 + 1); }

}  // namespace

// ---- shared answers --------------------------------------------------------------------------

bool MainLogic::HelpModeAnswer() {
  // True means help mode has answered the command with message 125, and the caller must return
  // without doing its own work.
  if (!s_.HelpMode) return false;
  HideRightsPanel();
  host_.ShowMessage(125);
  return true;
}

// Hiding the rights panel leaves its flag alone (the next rights click only clears it). In the
// browse view the chapter menu that the panel had replaced comes back.
void MainLogic::HideRightsPanel() {
  if (!s_.banquanshow_visible) return;
  s_.banquanshow_visible = false;
  // In help mode the menu stays hidden even in the browse view; Help() brings it back when help
  // mode ends.
  if (s_.lioulanclick && !s_.HelpMode) s_.LiuLanMenu_visible = true;
}

// Each flag is assigned from a comparison, so choosing one kind also clears the flag of the kind
// before it.
void MainLogic::SetQueryKind(QueryKind kind) {
  s_.ShuRuTai = kind == QueryKind::kInput;
  s_.BuShouTai = kind == QueryKind::kRadical;
  s_.YinDuTai = kind == QueryKind::kPinyin;
  s_.BiShunTai = kind == QueryKind::kOrder;
  s_.ZhuYinTai = kind == QueryKind::kZhuyin;
  s_.ZongBiHuaTai = kind == QueryKind::kTotalStrokes;
  s_.LiouLanTai = 0;
}

// ---- query dialogs' hand-over ----------------------------------------------------------------

void MainLogic::EnterResultsView(QueryKind kind, int32_t hits) {
  SetQueryKind(kind);
  s_.labels_visible = true;
  s_.xinxitab_visible = false;
  s_.jieguotab_visible = true;
  s_.tovasktab_visible = false;
  // Must run while lioulanclick still has its old value and before the menu is hidden: coming from
  // the browse view it may show the chapter menu again, which the next line then takes away.
  HideRightsPanel();
  s_.LiuLanMenu_visible = false;
  s_.browse_page_visible = false;
  s_.jieguo_enabled = true;
  // The information and book views stay disabled after a new search until SelectRow() has picked a
  // hit and enables them.
  s_.xinxi_enabled = false;
  s_.xianshi_enabled = false;
  s_.jieguoclick = true;
  s_.xinxiclick = false;
  s_.xianshiclick = false;
  s_.lioulanclick = false;
  s_.Label1 = String(129) + DecimalText(hits);
  s_.Label2 = String(130) + u"1";
  s_.PageNum = 0;
}

// Looks up the first character typed. False follows a message and leaves the view, the query kind
// and findjilu as they were.
bool MainLogic::InputDialogOk(const std::u16string& text, int16_t relation_mask) {
  // Leading spaces are skipped and only the first UTF-16 unit after them is used, so "  AB"
  // searches for A alone. Text that is empty or all spaces gets message 132.
  size_t b = text.find_first_not_of(u' ');
  if (b == std::u16string::npos) {
    host_.ShowMessage(132);
    return false;
  }
  // The cast keeps the 16 bits, so units from 0x8000 up turn negative: 0x8A00 is 35328 and becomes
  // -30208.
  const int16_t code = static_cast<int16_t>(text[b]);
  // hits stays 0 when SearchWord() fails, so a failed search and one without matches give the same
  // message.
  int32_t hits = 0;
  if (search_.SearchWord(code, relation_mask, 3, 0)) hits = search_.dwRecordNo();
  if (hits <= 0) {
    host_.ShowMessage(131);
    return false;
  }
  // The runner searches again; if that fails the old results stay, with their count.
  const int32_t n = RunWordSearch(code, relation_mask);
  if (n <= 0) {
    host_.ShowMessage(131);
    return false;
  }
  // Stored only after both searches succeeded, because Forward() and ForwardActive() use findjilu
  // as their paging limit and the old results would still need the old one.
  s_.findjilu = hits;
  EnterResultsView(QueryKind::kInput, n);
  return true;
}

// ---- views -----------------------------------------------------------------------------------

bool MainLogic::ResultsTab() {
  if (HelpModeAnswer()) return false;
  // Hiding the panel can bring back the chapter menu while lioulanclick is still set, so it has to
  // come before the menu is switched off below. InfoTab() and BookTab() keep the same order.
  HideRightsPanel();
  s_.jieguoclick = true;
  s_.xinxiclick = s_.xianshiclick = s_.lioulanclick = false;
  s_.xinxitab_visible = false;
  s_.jieguotab_visible = true;
  s_.tovasktab_visible = false;
  s_.LiuLanMenu_visible = false;
  s_.browse_page_visible = false;
  s_.labels_visible = true;
  return true;
}

bool MainLogic::InfoTab() {
  if (HelpModeAnswer()) return false;
  // With the entry image enlarged, a click on this tab only toggles it back to normal size. The
  // answer is false because no view was switched.
  if (s_.danzitu) {
    DanZiTuShow();
    s_.labels_visible = true;
    return false;
  }
  HideRightsPanel();
  s_.xinxiclick = true;
  s_.jieguoclick = s_.xianshiclick = s_.lioulanclick = false;
  s_.xinxitab_visible = true;
  s_.jieguotab_visible = false;
  s_.tovasktab_visible = false;
  s_.LiuLanMenu_visible = false;
  s_.browse_page_visible = false;
  s_.labels_visible = true;
  return true;
}

bool MainLogic::BookTab() {
  if (HelpModeAnswer()) return false;
  HideRightsPanel();
  s_.xianshiclick = true;
  s_.jieguoclick = s_.xinxiclick = s_.lioulanclick = false;
  s_.xinxitab_visible = false;
  s_.jieguotab_visible = false;
  s_.LiuLanMenu_visible = false;
  s_.browse_page_visible = false;
  s_.tovasktab_visible = true;
  // A page number of 0 or less means there is no page to load; the tab is still shown, and
  // CurrentBookPage keeps its value.
  if (s_.tovaskyeNo > 0) {
    // Paging goes on from the page the tab shows.
    s_.CurrentBookPage = s_.tovaskyeNo;
    ShowBookPage(s_.tovaskyeNo);
  }
  s_.labels_visible = true;
  return true;
}

void MainLogic::BrowseTab() {
  if (HelpModeAnswer()) return;
  HideRightsPanel();
  s_.LiuLanMenu_visible = true;
  // Page 1 is loaded only while BrowsePage is not positive, so returning to this view keeps the
  // page last shown.
  if (s_.BrowsePage <= 0) ShowBrowsePage(1);
  s_.browse_page_visible = true;
  // Every view panel goes, whichever flag is set: a panel shown without its flag would
  // otherwise stay over the browse page.
  s_.xinxitab_visible = false;
  s_.jieguotab_visible = false;
  s_.tovasktab_visible = false;
  s_.jieguoclick = s_.xinxiclick = s_.xianshiclick = false;
  s_.lioulanclick = true;
  s_.labels_visible = false;
}

bool MainLogic::SelectRow(int row) {
  // There are three result rows, 0 to 2. The range test comes first because row then indexes the
  // array.
  if (row < 0 || row > 2 || !s_.rows[static_cast<size_t>(row)].visible) return false;
  const ResultRow& r = s_.rows[static_cast<size_t>(row)];
  const auto record = ParseBoxNumber(r.Text35);
  const auto page = ParseBoxNumber(r.Text36);
  const auto entry = ParseBoxNumber(r.Text37);
  // A row whose boxes hold no record changes nothing (no record 0 is fetched).
  if (!record || !page || !entry) return false;
  // All three numbers have been parsed by now, so a bad box cannot leave the selection half
  // changed.
  s_.tovaskyeNo = *page;
  s_.DanZiNo = *entry;
  s_.SelectedRow = static_cast<int16_t>(row);
  s_.CurrentRow = static_cast<int16_t>(row);
  s_.CurrentBookPage = s_.tovaskyeNo;
  // A negative record still counts as a selection: row, page and entry are kept, but the
  // information view is not opened.
  if (*record < 0) return true;
  s_.radical_pictures_visible = false;
  s_.jieguo_enabled = s_.xinxi_enabled = s_.xianshi_enabled = true;
  s_.jieguoclick = false;
  s_.xinxiclick = true;
  s_.xianshiclick = false;
  ShowCharInfo(*record, s_.DanZiNo);
  return true;
}

// Toggles the entry image between its normal and enlarged layout. While danzitu is set, Back(),
// Forward() and Pronounce() do nothing for the information view, and InfoTab() uses this method to
// return to normal size.
void MainLogic::DanZiTuShow() {
  DisplayControl& d = Disp(kEntryImageDisp);
  if (!s_.danzitu) {
    s_.entry_image_enlarged_layout = true;
    d.MySetBKColor(24, 105, 165);
    d.MySetDispMode(kModePanCentre);
    d.MyReDraw();
    s_.danzitu = true;
  } else {
    s_.entry_image_enlarged_layout = false;
    d.MySetBKColor(255, 255, 255);
    d.MySetDispMode(kModePanRight);
    d.MyReDraw();
    s_.danzitu = false;
  }
}

// ---- navigation ------------------------------------------------------------------------------

// The page number and its label change only when the new page was shown.
bool MainLogic::PageResults(int delta) {
  // start is not range-checked here. Callers first test PageNum >= 3 before passing -3, or PageNum
  // < findjilu - 3 before passing 3.
  const int32_t start = s_.PageNum + delta;
  if (!RequeryPage(start)) return false;
  s_.PageNum = start;
  s_.Label2 = PageLabel(s_.PageNum);
  return true;
}

// Steps back in whichever view is active: a page of results, one character, a book page or a
// browse page. The wait cursor is set and cleared around each step.
void MainLogic::Back() {
  if (HelpModeAnswer()) return;
  HideRightsPanel();
  if (s_.jieguoclick && s_.PageNum >= 3) {
    host_.SetWaitCursor(true);
    PageResults(-3);
    host_.SetWaitCursor(false);
  }
  if (s_.xinxiclick && !s_.danzitu) {
    host_.SetWaitCursor(true);
    bool step = true;
    // At the first row the previous page of hits has to be loaded first. CurrentRow then becomes
    // 3, one past the last row, as the starting point for the step back. If the page cannot be
    // loaded, the step is dropped and the row stays 0.
    if (s_.CurrentRow == 0 && s_.PageNum >= 3) {
      if (PageResults(-3))
        s_.CurrentRow = 3;
      else
        step = false;
    }
    if (step) PrevChar(s_.ResultTotal, s_.SelectedRow);
    // Brings a row left at the marker value 3 back to 2, so that CurrentRow ends as a real row.
    s_.CurrentRow = std::clamp<int16_t>(s_.CurrentRow, 0, 2);
    host_.SetWaitCursor(false);
  }
  if (s_.xianshiclick) {
    host_.SetWaitCursor(true);
    PrevBookPage();
    host_.SetWaitCursor(false);
  }
  if (s_.lioulanclick) {
    host_.SetWaitCursor(true);
    BrowsePrev(s_.BrowseFirstPage, s_.BrowseLastPage);
    host_.SetWaitCursor(false);
  }
}

void MainLogic::Forward() {
  if (HelpModeAnswer()) return;
  HideRightsPanel();
  if (s_.jieguoclick) {
    host_.SetWaitCursor(true);
    // Another page exists only if a hit lies beyond the three shown. With 7 hits PageNum goes 0,
    // 3, 6 and stops, as 6 is not below 4; with 6 hits it stops at 3.
    if (s_.PageNum < s_.findjilu - 3) PageResults(3);
    host_.SetWaitCursor(false);
  }
  if (s_.xinxiclick && !s_.danzitu) {
    host_.SetWaitCursor(true);
    bool step = true;
    // Mirror of the case in Back(): from the last row the next page is loaded and CurrentRow
    // becomes -1, one before the first row, before the step forward.
    if (s_.CurrentRow == 2 && s_.PageNum < s_.findjilu - 3) {
      if (PageResults(3))
        s_.CurrentRow = -1;
      else
        step = false;
    }
    if (step) NextChar(s_.ResultTotal, s_.SelectedRow, s_.PageNum);
    s_.CurrentRow = std::clamp<int16_t>(s_.CurrentRow, 0, 2);
    host_.SetWaitCursor(false);
  }
  if (s_.xianshiclick) {
    host_.SetWaitCursor(true);
    NextBookPage();
    host_.SetWaitCursor(false);
  }
  if (s_.lioulanclick) {
    host_.SetWaitCursor(true);
    BrowseNext(s_.BrowseFirstPage, s_.BrowseLastPage);
    host_.SetWaitCursor(false);
  }
}

void MainLogic::KeyDown(int key, int shift) {
  // Once the closing picture scrolls the program is leaving: no key opens anything more.
  if (s_.ClosingStarted) return;
  // The view flags are copied before any command runs, so the whole list for this key is chosen
  // from the state at the time of the press.
  const ViewFlags views{s_.jieguoclick, s_.xinxiclick, s_.xianshiclick, s_.lioulanclick};
  for (Command c : DispatchKey(key, shift, views, s_.HelpMode)) {
    // Tested again for each command, since an earlier one from the same key may have started the
    // closing.
    if (s_.ClosingStarted) return;
    switch (c) {
      case Command::kHelpModeMessage: host_.ShowMessage(125); break;
      case Command::kBack: Back(); break;
      case Command::kForward: Forward(); break;
      case Command::kZoomIn: ZoomIn(); break;
      case Command::kZoomOut: ZoomOut(); break;
      case Command::kOrderQuery: QueryButton(QueryKind::kOrder); break;
      case Command::kPinyinQuery: QueryButton(QueryKind::kPinyin); break;
      case Command::kRadicalQuery: QueryButton(QueryKind::kRadical); break;
      case Command::kInputQuery: QueryButton(QueryKind::kInput); break;
      case Command::kCopy: Copy(); break;
      case Command::kExit: Exit(); break;
    }
  }
}

bool MainLogic::BackActive() const {
  if (s_.jieguoclick || (s_.xinxiclick && !s_.danzitu)) return s_.PageNum >= 3;
  // The book view reports true without looking at the page number.
  if (s_.xianshiclick) return true;
  // Element 1 of BrowseMoreFlags stands for the backward direction; ForwardActive() reads element
  // 0 for the forward one.
  if (s_.lioulanclick) return s_.BrowseMoreFlags[1];
  return false;
}

bool MainLogic::ForwardActive() const {
  // The same limit as in Forward(): with 3 hits or fewer, 0 < 0 or less is false and there is
  // nothing to page to.
  if (s_.jieguoclick || (s_.xinxiclick && !s_.danzitu)) return s_.PageNum < s_.findjilu - 3;
  if (s_.xianshiclick) return true;
  if (s_.lioulanclick) return s_.BrowseMoreFlags[0];
  return false;
}

// Gives the number of the tip for the active view, or none. The browse tip depends on there being
// a page to go to; the results and information tips do not.
std::optional<int> MainLogic::BackToolTip() const {
  if (s_.jieguoclick) return 111;
  if (s_.xinxiclick && !s_.danzitu) return 112;
  if (s_.xianshiclick || (s_.lioulanclick && s_.BrowseMoreFlags[1])) return 113;
  return std::nullopt;
}

std::optional<int> MainLogic::ForwardToolTip() const {
  if (s_.jieguoclick) return 114;
  if (s_.xinxiclick && !s_.danzitu) return 115;
  if (s_.xianshiclick || (s_.lioulanclick && s_.BrowseMoreFlags[0])) return 116;
  return std::nullopt;
}

// Uses the same conditions as Print() and Copy(): the information view counts only while a
// character image is shown.
bool MainLogic::PrintCopyActive() const {
  return (s_.xinxiclick && s_.CharImageShown) || s_.xianshiclick || s_.lioulanclick;
}

// ---- toolbar ---------------------------------------------------------------------------------

void MainLogic::QueryButton(QueryKind kind) {
  if (HelpModeAnswer()) return;
  // These two dialogs run with the main commands disabled, so the switch is made before the dialog
  // opens; PinYinZhuYinDialogB() undoes it.
  if (kind == QueryKind::kPinyin || kind == QueryKind::kZhuyin) PinYinZhuYinDialogF();
  host_.OpenQueryDialog(kind);
}

void MainLogic::PinYinZhuYinDialogF() { s_.commands_enabled = false; }

// Besides enabling the commands again, it enables all three view buttons, whatever their state was
// before.
void MainLogic::PinYinZhuYinDialogB() {
  s_.commands_enabled = true;
  s_.jieguo_enabled = s_.xinxi_enabled = s_.xianshi_enabled = true;
}

void MainLogic::Pronounce() {
  if (HelpModeAnswer()) return;
  if (!s_.xinxiclick || s_.danzitu) return;
  if (!sound_.MyCheckSoundCard()) {
    host_.ShowMessage(156);
    return;
  }
  // Voicebtof is the reading slot to play next, 7 to 10; any other value starts again at 7.
  if (s_.Voicebtof < 7 || s_.Voicebtof > 10) s_.Voicebtof = 7;
  const std::u16string text = s_.VoiceAt(s_.Voicebtof);
  if (text.empty()) {
    s_.Voicebtof = 7;
    return;
  }
  if (s_.Voicebtof <= 9) {
    // Each reading has two boxes, so all eight are cleared before one pair is lit. Slot 8 lights
    // boxes 6 and 19, from 8 - 2 and 8 + 11.
    for (int i : {5, 6, 7, 8, 18, 19, 20, 21}) s_.Text2_highlight[static_cast<size_t>(i)] = false;
    s_.Text2_highlight[static_cast<size_t>(s_.Voicebtof - 2)] = true;
    s_.Text2_highlight[static_cast<size_t>(s_.Voicebtof + 11)] = true;
    host_.RedrawReadingBoxes();  // the reading lights up while it sounds
    PlayVoice(text);
  }
  // Repeated presses walk through the readings and wrap at the first empty slot: with text in
  // slots 7 and 8 only, three presses play 7, 8 and 7.
  ++s_.Voicebtof;
  if (s_.Voicebtof > 10 || s_.VoiceAt(s_.Voicebtof).empty()) s_.Voicebtof = 7;
}

// Maps a clicked box to its slot, the reverse of the sums in Pronounce(), so boxes 6 and 19 both
// select slot 8. Other boxes leave Voicebtof alone, and an empty slot is selected but not played.
void MainLogic::ReadingBoxDown(int box) {
  switch (box) {
    case 5: case 18: s_.Voicebtof = 7; break;
    case 6: case 19: s_.Voicebtof = 8; break;
    case 7: case 20: s_.Voicebtof = 9; break;
    case 8: case 21: s_.Voicebtof = 10; break;
    default: return;
  }
  if (!s_.VoiceAt(s_.Voicebtof).empty()) Pronounce();
}

void MainLogic::Print() {
  if (HelpModeAnswer()) return;
  HideRightsPanel();
  if (s_.xianshiclick) Disp(kBookPageDisp).MyPrintImage();
  if (s_.xinxiclick && s_.CharImageShown) Disp(kEntryImageDisp).MyPrintImage();
  if (s_.lioulanclick) Disp(kBrowseDisp).MyPrintImage();
}

void MainLogic::Copy() {
  if (HelpModeAnswer()) return;
  if (s_.xinxiclick && s_.CharImageShown) Disp(kEntryImageDisp).MyCopy();
  if (s_.xianshiclick) Disp(kBookPageDisp).MyCopy();
  if (s_.lioulanclick) Disp(kBrowseDisp).MyCopy();
  HideRightsPanel();
}

void MainLogic::ZoomIn() {
  if (HelpModeAnswer()) return;
  if (s_.xianshiclick) {
    // PageZoomed keeps a repeated zoom from setting the book page's mode again. The browse view
    // has no such flag, so its mode is set on each call.
    if (!s_.PageZoomed) Disp(kBookPageDisp).MySetDispMode(kModePanRight);
    s_.PageZoomed = true;
  }
  if (s_.lioulanclick) Disp(kBrowseDisp).MySetDispMode(kModePanRight);
  HideRightsPanel();
}

void MainLogic::ZoomOut() {
  if (HelpModeAnswer()) return;
  if (s_.xianshiclick) {
    if (s_.PageZoomed) Disp(kBookPageDisp).MySetDispMode(kModeMagnifier);
    s_.PageZoomed = false;
  }
  if (s_.lioulanclick) Disp(kBrowseDisp).MySetDispMode(kModeMagnifier);
  HideRightsPanel();
}

std::string MainLogic::ReadMePath() const {
  std::string path = program_folder_;
  // Adds the slash only where it is missing, so a folder given with or without one leads to the
  // same path.
  if (path.empty() || path.back() != '/') path += '/';
  return path + "eTovaskReadMe.htm";
}

void MainLogic::Help() {
  // Runs while HelpMode still has its old value. On entering help it may bring the chapter menu
  // back, which is hidden again below; on leaving, the menu is restored by the branch itself.
  HideRightsPanel();
  if (s_.HelpMode) {
    s_.WebBrowser_visible = false;
    s_.HelpMode = false;
    if (s_.lioulanclick) s_.LiuLanMenu_visible = true;
  } else {
    host_.ShowHelpPage(ReadMePath());
    s_.LiuLanMenu_visible = false;
    s_.WebBrowser_visible = true;
    s_.HelpMode = true;
  }
}

void MainLogic::Rights() {
  if (s_.BanquanShown) {
    s_.banquanshow_visible = false;
    s_.BanquanShown = false;
    // The panel and the chapter menu take turns in the browse view. This command also works in
    // help mode, where the menu must stay hidden.
    if (s_.lioulanclick) s_.LiuLanMenu_visible = !s_.HelpMode;
  } else {
    s_.banquanshow_visible = true;
    s_.BanquanShown = true;
    if (s_.lioulanclick) s_.LiuLanMenu_visible = false;
  }
}

void MainLogic::Exit() {
  // Only opens the exit dialog; the closing itself begins in StartClosing(). Once it has begun, no
  // second dialog is opened.
  if (s_.ClosingStarted) return;
  host_.OpenExitDialog();
}

// Clears what could lie over the closing picture and sets ClosingStarted, which makes KeyDown()
// and Exit() return at once. Nothing here sets it back.
void MainLogic::StartClosing() {
  s_.commands_enabled = false;
  s_.banquanshow_visible = false;
  s_.LiuLanMenu_visible = false;
  s_.browse_page_visible = false;
  s_.ClosingStarted = true;
  s_.unloadbmp_visible = true;
}

// ---- chapter menu ----------------------------------------------------------------------------

namespace {
// A row is 16 high and 30 rows show at once, so 49 sections give 784 - 480 = 304.
constexpr int32_t kMenuMaxOffset = kBookSectionCount * 16 - 30 * 16;  // 304
}

// Index 1 scrolls down and any other index up, five rows (80) at a time. The last step is
// shortened to land on the end: down goes 0, 80, 160, 240, 304, and up goes 304, 224, 144, 64, 0.
void MainLogic::MenuArrow(int index) {
  int32_t& off = s_.MenuScrollOffset;
  if (index == 1) {
    if (off > 288) return;
    off = off == 240 ? kMenuMaxOffset : off + 80;
  } else {
    if (off < 16) return;
    off = off == 64 ? 0 : off - 80;
  }
  // Catches offsets outside those two sequences: 288 + 80 would be 368 and becomes 304.
  off = std::clamp<int32_t>(off, 0, kMenuMaxOffset);
}

void MainLogic::MenuRow(int row) {
  // Rows are counted within the 30 visible ones; MenuItemAt() turns the row into the section to
  // open.
  if (row < 0 || row > 29) return;
  s_.MenuSelectedItem = static_cast<int16_t>(MenuItemAt(row));
  OpenBrowseSection(s_.MenuSelectedItem);
}

}  // namespace mainlogic
