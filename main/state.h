// The shared state of the main program: the public variables of the main window, the result and
// information pages' module variables with the memory of the last query of each kind, and the
// parts of the window's controls that the program's logic writes (which panels show, the text of
// the result rows and the information boxes). The window mirrors this model on screen.
#ifndef ETOVASK_MAIN_STATE_H_
#define ETOVASK_MAIN_STATE_H_

#include <array>
#include <cstdint>
#include <string>

namespace mainlogic {

// The last arguments of each query kind, named after the search parameters they feed.
struct QueryMemory {
  int16_t wcWord = 0;
  int32_t dwTransform = 0;
  std::u16string szOrder;
  bool bNewOrder = false;
  std::u16string szPinYin;
  std::u16string szZhuYin;
  int16_t wcRad = 0;
  int16_t nStartStroke = 0;
  int16_t nEndStroke = 0;
  bool bNewRad = false;
  int16_t nStroke = 0;
  bool bNewStroke = false;
};

enum class QueryKind { kInput, kRadical, kPinyin, kOrder, kZhuyin, kTotalStrokes };

// One result row's boxes. The hidden ones hold its record number, book page and entry number.
struct ResultRow {
  bool visible = false;
  std::u16string Text1, Text3, Text4, Text31, Text32, Text33, Text34;
  std::u16string Text35, Text36, Text37;
};

inline constexpr int kInfoBoxes = 29;

struct MainState {
  // ---- the window's public variables
  bool jieguoclick = false;
  bool xinxiclick = false;
  bool xianshiclick = false;
  bool lioulanclick = false;
  bool ShuRuTai = false, BuShouTai = false, YinDuTai = false, BiShunTai = false, ZhuYinTai = false,
       ZongBiHuaTai = false;
  int16_t LiouLanTai = 0;
  int32_t PageNum = 0;
  int32_t findjilu = 0;
  int32_t tovaskyeNo = 0;
  int32_t DanZiNo = 0;
  int16_t Voicebtof = 7;
  bool danzitu = false;
  // ---- the window's private state
  bool HelpMode = false;
  bool PageZoomed = false;
  bool BanquanShown = false;
  int32_t MenuScrollOffset = 0;
  int16_t MenuSelectedItem = 0;
  bool ClosingStarted = false;

  // ---- the pages' module variables
  int32_t ResultTotal = 0;
  int16_t SelectedRow = 0;
  int16_t CurrentRow = 0;
  int32_t CurrentBookPage = 0;
  int32_t BrowsePage = 0;
  int32_t BrowseFirstPage = 0;
  int32_t BrowseLastPage = 0;
  std::array<bool, 2> BrowseMoreFlags{};
  std::array<std::u16string, 3> RowImageFlags;
  bool CharImageShown = false;
  std::array<std::u16string, 4> VoiceText;  // readings 7..10 at 0..3
  QueryMemory memory;

  // ---- what the logic shows and hides
  bool jieguotab_visible = false;
  bool xinxitab_visible = false;
  bool tovasktab_visible = false;
  bool LiuLanMenu_visible = false;
  bool browse_page_visible = false;  // the browse display
  bool banquanshow_visible = false;
  bool WebBrowser_visible = false;
  bool unloadbmp_visible = false;
  bool labels_visible = false;
  bool jieguo_enabled = false, xinxi_enabled = false, xianshi_enabled = false;
  bool commands_enabled = true;  // false while the pinyin and zhuyin dialog is open
  std::u16string Label1, Label2;
  std::array<ResultRow, 3> rows;
  std::array<std::u16string, kInfoBoxes> Text2;
  std::array<bool, kInfoBoxes> Text2_highlight{};  // the reading being played
  bool radical_pictures_visible = false;
  bool entry_image_enlarged_layout = false;

  std::u16string& VoiceAt(int k) { return VoiceText[static_cast<size_t>(k - 7)]; }
  // The one query kind set, if any, in the order the pages test them.
  bool AnyQueryKind() const { return ShuRuTai || BuShouTai || YinDuTai || BiShunTai || ZhuYinTai || ZongBiHuaTai; }
};

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_STATE_H_
