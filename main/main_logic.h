// The main program's logic without a screen: the query runners and the result page, the
// character information page, the image and sound hand-off, book paging and browsing, the view
// switches, navigation, the keyboard commands and the toolbar commands. It works on MainState and
// calls the controls through their interfaces; the window shows the state and forwards events.
#ifndef ETOVASK_MAIN_MAIN_LOGIC_H_
#define ETOVASK_MAIN_MAIN_LOGIC_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "main/controls.h"
#include "main/keys.h"
#include "main/state.h"

namespace mainlogic {

// What the logic asks of the window and the dialogs.
class MainHost {
 public:
  virtual ~MainHost() = default;
  // A message box: text of string `id`, title string 101, one OK button.
  virtual void ShowMessage(int id) = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Draws the radical whose code GetRad gave into the Mainland (true) or traditional picture.
  virtual void ShowRadicalImage(const std::u16string& code, bool new_form) = 0;
  virtual void OpenQueryDialog(QueryKind kind) = 0;
  virtual void OpenExitDialog() = 0;
  virtual void ShowHelpPage(const std::string& path) = 0;
  // Draws the reading boxes (Text2 5..8 and 18..21) with their highlight now, before a call that
  // holds the thread (the sound plays synchronously).
  virtual void RedrawReadingBoxes() = 0;
};

// Instances of the display control, by role.
enum : int {
  kBookPageDisp = 0,
  kEntryImageDisp = 1,
  kFirstRowGlyphDisp = 2,
  kMainlandGlyphDisp = 5,
  kTraditionalGlyphDisp = 6,
  kBrowseDisp = 7,
};

class MainLogic {
 public:
  MainLogic(MainState& state, SearchControl& search, const std::array<DisplayControl*, 8>& displays,
            SoundControl& sound, MainHost& host, std::string program_folder);

  MainState& state() { return s_; }

  // ---- query runners: each returns the hits of its search, 0 when the search failed.
  int32_t RunWordSearch(int16_t wcWord, int32_t dwTransform);
  int32_t RunOrderSearch(const std::u16string& szOrder, bool bNew);
  int32_t RunPinyinSearch(const std::u16string& szPinYin);
  int32_t RunZhuyinSearch(const std::u16string& szZhuYin);
  int32_t RunRadicalSearch(int16_t wcRad, int16_t nStartStroke, int16_t nEndStroke, bool bNew);
  int32_t RunStrokeSearch(int16_t nStroke, bool bNew);

  // Renders one results page; returns the number of rows shown (0: message 126).
  int ShowResultPage(int32_t total, int32_t page_size, int32_t start);
  // Re-runs the current query kind for the page at `start`; true when a page was shown.
  bool RequeryPage(int32_t start);
  void FillRowExtras(int32_t record_no, int row);

  // ---- information page
  void ShowCharInfo(int32_t record_no, int32_t entry_no);
  void NextChar(int32_t total, int16_t selected_row, int32_t page_start);
  void PrevChar(int32_t total, int16_t selected_row);

  // ---- images and sound
  void ShowBookPage(int32_t page);
  void ShowBrowsePage(int32_t page);
  void ShowEntryImage(int32_t entry_no);
  void ShowHeadGlyph(int32_t index, int instance, bool traditional);
  void PlayVoice(const std::u16string& reading);
  void NextBookPage();
  void PrevBookPage();

  // ---- browsing
  void OpenBrowseSection(int32_t section);
  void BrowseNext(int32_t first, int32_t last);
  void BrowsePrev(int32_t first, int32_t last);

  // ---- the query dialogs' hand-over, and the character input dialog's OK
  void EnterResultsView(QueryKind kind, int32_t hits);
  // True when the dialog should hide (the results view is up); false keeps it open.
  bool InputDialogOk(const std::u16string& text, int16_t relation_mask);

  // ---- views. The three tabs return true when their view came up: its panel takes the focus.
  bool ResultsTab();
  bool InfoTab();
  bool BookTab();
  void BrowseTab();
  // A click on a result row's glyph. False when the row holds no record (nothing changed).
  bool SelectRow(int row);
  void DanZiTuShow();  // toggles the entry image between normal and enlarged

  // ---- navigation and keys
  void Back();
  void Forward();
  void KeyDown(int key, int shift);

  // ---- toolbar
  void QueryButton(QueryKind kind);
  void Pronounce();
  void ReadingBoxDown(int box);
  void Print();
  void Copy();
  void ZoomIn();
  void ZoomOut();
  void Help();
  void Rights();
  void Exit();
  void PinYinZhuYinDialogF();
  void PinYinZhuYinDialogB();
  std::string ReadMePath() const;

  // ---- chapter menu
  void MenuArrow(int index);  // 0 up, 1 down
  void MenuRow(int row);
  int MenuItemAt(int row) const { return s_.MenuScrollOffset / 16 + row; }

  // ---- exit
  void StartClosing();

  // Button looks that depend on the state.
  bool BackActive() const;
  bool ForwardActive() const;
  bool PrintCopyActive() const;
  // The tooltip string a move over back or Forward sets; none where the button keeps its own
  // (before any view is up, over an enlarged entry image, at the ends of a browse section).
  std::optional<int> BackToolTip() const;
  std::optional<int> ForwardToolTip() const;

 private:
  bool HelpModeAnswer();
  void HideRightsPanel();
  void SetQueryKind(QueryKind kind);
  void FetchPage(int32_t page, int instance);
  bool PageResults(int delta);  // the results-view paging of back (-3) and Forward (+3)
  bool ShowRow(int row);
  DisplayControl& Disp(int i) { return *displays_[static_cast<size_t>(i)]; }

  MainState& s_;
  SearchControl& search_;
  std::array<DisplayControl*, 8> displays_;
  SoundControl& sound_;
  MainHost& host_;
  std::string program_folder_;
};

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_MAIN_LOGIC_H_
