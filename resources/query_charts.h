// The two charts the query dialogs are drawn from: the radical chart (the 214 radicals and the
// Mainland forms of those that have one, in groups by stroke count, eleven to a row) and the
// on-screen zhuyin keyboard (41 keys in the standard arrangement). The artwork generator draws the
// pictures from these lists and the table builder writes the program's lookup tables from the same
// lists, so a cell's place on the picture and its record in the table cannot drift apart. Standard
// library only.
#ifndef ETOVASK_RESOURCES_QUERY_CHARTS_H_
#define ETOVASK_RESOURCES_QUERY_CHARTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace resources {

// ---- the radical chart ------------------------------------------------------------------------

struct Radical {
  char16_t code;
  int strokes;
};

// The radicals 1..214 in their traditional order, with their stroke counts.
inline constexpr std::array<Radical, 214> kRadicals = {{
    {u'一', 1}, {u'丨', 1}, {u'丶', 1}, {u'丿', 1}, {u'乙', 1}, {u'亅', 1},
    {u'二', 2}, {u'亠', 2}, {u'人', 2}, {u'儿', 2}, {u'入', 2}, {u'八', 2}, {u'冂', 2}, {u'冖', 2},
    {u'冫', 2}, {u'几', 2}, {u'凵', 2}, {u'刀', 2}, {u'力', 2}, {u'勹', 2}, {u'匕', 2}, {u'匚', 2},
    {u'匸', 2}, {u'十', 2}, {u'卜', 2}, {u'卩', 2}, {u'厂', 2}, {u'厶', 2}, {u'又', 2},
    {u'口', 3}, {u'囗', 3}, {u'土', 3}, {u'士', 3}, {u'夂', 3}, {u'夊', 3}, {u'夕', 3}, {u'大', 3},
    {u'女', 3}, {u'子', 3}, {u'宀', 3}, {u'寸', 3}, {u'小', 3}, {u'尢', 3}, {u'尸', 3}, {u'屮', 3},
    {u'山', 3}, {u'巛', 3}, {u'工', 3}, {u'己', 3}, {u'巾', 3}, {u'干', 3}, {u'幺', 3}, {u'广', 3},
    {u'廴', 3}, {u'廾', 3}, {u'弋', 3}, {u'弓', 3}, {u'彐', 3}, {u'彡', 3}, {u'彳', 3},
    {u'心', 4}, {u'戈', 4}, {u'戶', 4}, {u'手', 4}, {u'支', 4}, {u'攴', 4}, {u'文', 4}, {u'斗', 4},
    {u'斤', 4}, {u'方', 4}, {u'无', 4}, {u'日', 4}, {u'曰', 4}, {u'月', 4}, {u'木', 4}, {u'欠', 4},
    {u'止', 4}, {u'歹', 4}, {u'殳', 4}, {u'毋', 4}, {u'比', 4}, {u'毛', 4}, {u'氏', 4}, {u'气', 4},
    {u'水', 4}, {u'火', 4}, {u'爪', 4}, {u'父', 4}, {u'爻', 4}, {u'爿', 4}, {u'片', 4}, {u'牙', 4},
    {u'牛', 4}, {u'犬', 4},
    {u'玄', 5}, {u'玉', 5}, {u'瓜', 5}, {u'瓦', 5}, {u'甘', 5}, {u'生', 5}, {u'用', 5}, {u'田', 5},
    {u'疋', 5}, {u'疒', 5}, {u'癶', 5}, {u'白', 5}, {u'皮', 5}, {u'皿', 5}, {u'目', 5}, {u'矛', 5},
    {u'矢', 5}, {u'石', 5}, {u'示', 5}, {u'禸', 5}, {u'禾', 5}, {u'穴', 5}, {u'立', 5},
    {u'竹', 6}, {u'米', 6}, {u'糸', 6}, {u'缶', 6}, {u'网', 6}, {u'羊', 6}, {u'羽', 6}, {u'老', 6},
    {u'而', 6}, {u'耒', 6}, {u'耳', 6}, {u'聿', 6}, {u'肉', 6}, {u'臣', 6}, {u'自', 6}, {u'至', 6},
    {u'臼', 6}, {u'舌', 6}, {u'舛', 6}, {u'舟', 6}, {u'艮', 6}, {u'色', 6}, {u'艸', 6}, {u'虍', 6},
    {u'虫', 6}, {u'血', 6}, {u'行', 6}, {u'衣', 6}, {u'襾', 6},
    {u'見', 7}, {u'角', 7}, {u'言', 7}, {u'谷', 7}, {u'豆', 7}, {u'豕', 7}, {u'豸', 7}, {u'貝', 7},
    {u'赤', 7}, {u'走', 7}, {u'足', 7}, {u'身', 7}, {u'車', 7}, {u'辛', 7}, {u'辰', 7}, {u'辵', 7},
    {u'邑', 7}, {u'酉', 7}, {u'釆', 7}, {u'里', 7},
    {u'金', 8}, {u'長', 8}, {u'門', 8}, {u'阜', 8}, {u'隶', 8}, {u'隹', 8}, {u'雨', 8}, {u'靑', 8},
    {u'非', 8},
    {u'面', 9}, {u'革', 9}, {u'韋', 9}, {u'韭', 9}, {u'音', 9}, {u'頁', 9}, {u'風', 9}, {u'飛', 9},
    {u'食', 9}, {u'首', 9}, {u'香', 9},
    {u'馬', 10}, {u'骨', 10}, {u'高', 10}, {u'髟', 10}, {u'鬥', 10}, {u'鬯', 10}, {u'鬲', 10}, {u'鬼', 10},
    {u'魚', 11}, {u'鳥', 11}, {u'鹵', 11}, {u'鹿', 11}, {u'麥', 11}, {u'麻', 11},
    {u'黃', 12}, {u'黍', 12}, {u'黑', 12}, {u'黹', 12},
    {u'黽', 13}, {u'鼎', 13}, {u'鼓', 13}, {u'鼠', 13},
    {u'鼻', 14}, {u'齊', 14}, {u'齒', 15}, {u'龍', 16}, {u'龜', 16}, {u'龠', 17},
}};

// The Mainland (simplified) forms of the radicals that have one, by radical number: what the
// Mainland radical field of a record holds for a character written with such a form. They are
// every simplified radical form of the Unicode radical table.
struct RadicalForm {
  int radical;  // 1..214
  char16_t code;
};
inline constexpr std::array<RadicalForm, 26> kMainlandForms = {{
    {90, u'丬'},  {120, u'纟'}, {147, u'见'}, {149, u'讠'}, {154, u'贝'}, {159, u'车'}, {162, u'辶'},
    {167, u'钅'}, {168, u'长'}, {169, u'门'}, {178, u'韦'}, {181, u'页'}, {182, u'风'}, {183, u'飞'},
    {184, u'饣'}, {187, u'马'}, {195, u'鱼'}, {196, u'鸟'}, {197, u'卤'}, {199, u'麦'}, {201, u'黄'},
    {205, u'黾'}, {210, u'齐'}, {211, u'齿'}, {212, u'龙'}, {213, u'龟'},
}};

// Chart geometry in pixels: 232 x 820, cells 21 square from x = 1, eleven to a row; every group
// opens with a heading band. Radicals of twelve strokes and more share the last group. A Mainland
// form follows its radical in the radical's group, as a printed chart lists a variant beside the
// radical it stands for.
inline constexpr int kChartWidth = 232;
inline constexpr int kChartHeight = 820;
inline constexpr int kChartCell = 21;
inline constexpr int kChartColumns = 11;
inline constexpr int kChartHeading = 19;
inline constexpr int kChartTop = 2;
inline constexpr int kChartGroups = 12;  // 一畫 .. 十一畫, 十二畫以上

// Preview strips: 11 columns of 23 rows of 21-pixel cells; cell i at column i % 11, row i / 11.
// Radical n has cell n - 1, the Mainland forms follow in their list's order.
inline constexpr int kPreviewColumns = 11;
inline constexpr int kPreviewRows = 23;
static_assert(kRadicals.size() + kMainlandForms.size() <= std::size_t{kPreviewColumns} * kPreviewRows,
              "every chart cell needs a preview cell");

struct ChartCell {
  char16_t code;
  int preview_cell;  // the radical's cell in the preview strips
  int left, top;     // the cell's top-left pixel on the chart
  bool mainland;     // a Mainland form rather than the radical itself
};
// A cell's centre in twips at 15 twips per pixel, as the radical table records it.
inline int ChartCentreX(const ChartCell& c) { return (c.left + kChartCell / 2) * 15; }
inline int ChartCentreY(const ChartCell& c) { return (c.top + kChartCell / 2) * 15; }

struct ChartHeading {
  int group;  // 1..12: the stroke count, 12 meaning twelve and more
  int top;
};
struct ChartLayout {
  std::vector<ChartCell> cells;
  std::vector<ChartHeading> headings;
};

inline int ChartGroupOf(int strokes) { return strokes >= kChartGroups ? kChartGroups : strokes; }

inline ChartLayout RadicalChartLayout() {
  ChartLayout out;
  int y = kChartTop;
  int col = 0;
  auto place = [&](char16_t code, int preview_cell, bool mainland) {
    if (col == kChartColumns) {
      col = 0;
      y += kChartCell;
    }
    out.cells.push_back({code, preview_cell, 1 + col * kChartCell, y, mainland});
    ++col;
  };
  std::size_t i = 0;
  for (int group = 1; group <= kChartGroups; ++group) {
    out.headings.push_back({group, y});
    y += kChartHeading;
    col = 0;
    for (; i < kRadicals.size() && ChartGroupOf(kRadicals[i].strokes) == group; ++i) {
      place(kRadicals[i].code, static_cast<int>(i), false);
      for (std::size_t f = 0; f < kMainlandForms.size(); ++f) {
        if (kMainlandForms[f].radical == static_cast<int>(i) + 1)
          place(kMainlandForms[f].code, static_cast<int>(kRadicals.size() + f), true);
      }
    }
    y += kChartCell;
  }
  return out;
}

// ---- the zhuyin keyboard ----------------------------------------------------------------------

struct ZhuyinKeyPlace {
  char16_t symbol;      // 0 for Backspace, Enter and Esc
  int left, top;        // twips on the keyboard
  int width, height;    // twips
};

inline constexpr int kZhuyinKeyWidth = 330;   // 22 pixels
inline constexpr int kZhuyinKeyHeight = 300;  // 20 pixels

// Keys 0..43 by index: 0..40 the symbols and tone marks, 41 Enter, 42 Esc, 43 Backspace.
inline constexpr std::array<ZhuyinKeyPlace, 44> kZhuyinKeys = {{
    {u'ㄅ', 110, 90, 330, 300},  {u'ㄉ', 450, 90, 330, 300},  {u'ˇ', 790, 90, 330, 300},
    {u'ˋ', 1140, 90, 330, 300},  {u'ㄓ', 1480, 90, 330, 300}, {u'ˊ', 1830, 90, 330, 300},
    {u'˙', 2180, 90, 330, 300},  {u'ㄚ', 2520, 90, 330, 300}, {u'ㄞ', 2870, 90, 330, 300},
    {u'ㄢ', 3210, 90, 330, 300},
    {u'ㄆ', 270, 400, 330, 300}, {u'ㄊ', 620, 405, 330, 300}, {u'ㄍ', 965, 405, 330, 300},
    {u'ㄐ', 1310, 405, 330, 300}, {u'ㄔ', 1655, 405, 330, 300}, {u'ㄗ', 2000, 405, 330, 300},
    {u'ㄧ', 2345, 405, 330, 300}, {u'ㄛ', 2690, 405, 330, 300}, {u'ㄟ', 3030, 405, 330, 300},
    {u'ㄣ', 3380, 405, 330, 300},
    {u'ㄇ', 450, 720, 330, 300}, {u'ㄋ', 800, 720, 330, 300}, {u'ㄎ', 1140, 720, 330, 300},
    {u'ㄑ', 1490, 720, 330, 300}, {u'ㄕ', 1830, 720, 330, 300}, {u'ㄘ', 2170, 720, 330, 300},
    {u'ㄨ', 2520, 720, 330, 300}, {u'ㄜ', 2870, 720, 330, 300}, {u'ㄠ', 3210, 720, 330, 300},
    {u'ㄤ', 3560, 720, 330, 300},
    {u'ㄈ', 610, 1040, 330, 300}, {u'ㄌ', 960, 1040, 330, 300}, {u'ㄏ', 1310, 1040, 330, 300},
    {u'ㄒ', 1650, 1040, 330, 300}, {u'ㄖ', 2000, 1040, 330, 300}, {u'ㄙ', 2340, 1040, 330, 300},
    {u'ㄩ', 2690, 1040, 330, 300}, {u'ㄝ', 3030, 1040, 330, 300}, {u'ㄡ', 3370, 1040, 330, 300},
    {u'ㄥ', 3720, 1040, 330, 300},
    {u'ㄦ', 3560, 90, 330, 300},
    {0, 3200, 1355, 795, 255},   // 41 Enter
    {0, 110, 1350, 615, 310},    // 42 Esc
    {0, 3900, 90, 600, 255},     // 43 Backspace
}};

inline constexpr int kZhuyinSymbolKeys = 41;

}  // namespace resources

#endif  // ETOVASK_RESOURCES_QUERY_CHARTS_H_
