// Every picture the program and the display control draw, by kind and number, with its size in
// pixels and, for cursors, the hot spot. The artwork generator draws exactly this list and the
// resource library answers from it, so a size or hot spot lives in one place.
#ifndef ETOVASK_RESOURCES_CATALOG_H_
#define ETOVASK_RESOURCES_CATALOG_H_

#include <array>
#include <string>

namespace resources {

enum class ArtKind { kBitmap, kCursor, kIcon };

struct ArtEntry {
  ArtKind kind;
  int id;
  int width;
  int height;
  int hot_x = 0;  // cursors only
  int hot_y = 0;
};

// Picture buttons: normal, hover, pressed (0 for a fixed picture).
struct ButtonEntry {
  int normal;
  int hover;
  int pressed;
  int width;
  int height;
};

// Sizes are the designed twips of each button divided by 15, rounded to the nearest pixel.
inline constexpr std::array<ButtonEntry, 21> kButtons = {{
    {101, 102, 103, 97, 25},          // results tab
    {104, 105, 106, 81, 20},          // information tab
    {107, 108, 109, 89, 20},          // book-page tab
    {110, 111, 112, 41, 25},          // zoom in
    {113, 114, 115, 33, 25},          // zoom out
    {116, 117, 118, 46, 33},          // print
    {119, 120, 121, 30, 33},          // pronounce
    {122, 123, 124, 33, 25},          // back
    {125, 126, 127, 33, 25},          // forward
    {128, 129, 130, 33, 25},          // help
    {131, 132, 133, 33, 33},          // exit
    {170, 17001, 17002, 83, 16},      // chapter menu: up arrow
    {17003, 17004, 17005, 83, 17},    // chapter menu: down arrow
    {10101, 10102, 10103, 73, 17},    // browse tab
    {13801, 13802, 13803, 64, 25},    // character input query
    {13804, 13805, 13806, 67, 26},    // radical and strokes query
    {13807, 13808, 13809, 67, 25},    // pinyin and zhuyin query
    {13810, 13811, 13812, 67, 25},    // stroke-order query
    {13813, 0, 0, 33, 81},            // rights button (one picture)
    {13905, 13906, 13907, 33, 25},    // minimise
    {13908, 13909, 13910, 25, 25},    // copy
}};

// Pictures that are no picture button's.
inline constexpr std::array<ArtEntry, 49> kPictures = {{
    {ArtKind::kBitmap, 1, 16, 16},        // display control: toolbox picture
    {ArtKind::kBitmap, 134, 455, 352},    // character input dialog
    {ArtKind::kBitmap, 138, 800, 600},    // main window: start screen
    {ArtKind::kBitmap, 139, 276, 194},    // exit question
    {ArtKind::kBitmap, 140, 726, 514},    // results panel
    {ArtKind::kBitmap, 150, 725, 511},    // information panel
    {ArtKind::kBitmap, 201, 171, 400},    // display placeholder, Traditional Chinese
    {ArtKind::kBitmap, 205, 171, 400},    // display placeholder, Japanese
    {ArtKind::kBitmap, 206, 171, 400},    // display placeholder, Simplified Chinese
    {ArtKind::kBitmap, 13407, 178, 22},   // relation box, ticked
    {ArtKind::kBitmap, 13508, 63, 24},    // dialog OK, hover
    {ArtKind::kBitmap, 13509, 63, 24},    // dialog OK, pressed
    {ArtKind::kBitmap, 13511, 63, 24},    // dialog Cancel, hover
    {ArtKind::kBitmap, 13512, 63, 24},    // dialog Cancel, pressed
    {ArtKind::kBitmap, 13902, 37, 37},    // exit dialog: Yes highlight
    {ArtKind::kBitmap, 13904, 37, 37},    // exit dialog: No highlight
    {ArtKind::kBitmap, 14001, 120, 114},  // result row: glyph box
    {ArtKind::kBitmap, 14002, 516, 109},  // result row: text strip
    {ArtKind::kBitmap, 15002, 724, 1511}, // closing picture
    {ArtKind::kBitmap, 15003, 724, 511},  // rights notice
    {ArtKind::kBitmap, 17006, 83, 789},   // chapter menu strip, normal (17007: highlighted)
    {ArtKind::kBitmap, 135, 499, 351},    // reading dialog
    {ArtKind::kBitmap, 136, 499, 351},    // radical and stroke-count dialog
    {ArtKind::kBitmap, 137, 499, 351},    // stroke-order dialog
    {ArtKind::kBitmap, 160, 312, 117},    // zhuyin keyboard, keys up
    {ArtKind::kBitmap, 13502, 81, 22},    // reading dialog: zhuyin option chosen
    {ArtKind::kBitmap, 13503, 97, 22},    // reading dialog: pinyin prompt
    {ArtKind::kBitmap, 13504, 97, 22},    // reading dialog: zhuyin prompt
    {ArtKind::kBitmap, 13506, 81, 22},    // reading dialog: pinyin option chosen
    {ArtKind::kBitmap, 13601, 201, 25},   // radical dialog: radical way chosen
    {ArtKind::kBitmap, 13602, 153, 41},   // radical dialog: total-strokes way chosen
    {ArtKind::kBitmap, 13603, 81, 25},    // radical way: Mainland forms chosen
    {ArtKind::kBitmap, 13604, 81, 25},    // radical way: traditional forms chosen
    {ArtKind::kBitmap, 13605, 81, 25},    // total-strokes way: traditional forms chosen
    {ArtKind::kBitmap, 13606, 81, 25},    // total-strokes way: Mainland forms chosen
    {ArtKind::kBitmap, 13607, 232, 820},  // radical chart
    {ArtKind::kBitmap, 13608, 232, 484},  // radical preview strip (dialog)
    {ArtKind::kBitmap, 13609, 232, 484},  // radical preview strip (information page)
    {ArtKind::kBitmap, 13701, 112, 23},   // stroke-order dialog: Mainland forms chosen
    {ArtKind::kBitmap, 13702, 112, 23},   // stroke-order dialog: traditional forms chosen
    {ArtKind::kBitmap, 13703, 40, 68},    // stroke button: horizontal, lit
    {ArtKind::kBitmap, 13704, 40, 68},    // stroke button: vertical, lit
    {ArtKind::kBitmap, 13705, 40, 68},    // stroke button: left-falling, lit
    {ArtKind::kBitmap, 13706, 56, 74},    // stroke button: dot or right-falling, lit
    {ArtKind::kBitmap, 13707, 40, 68},    // stroke button: turning, lit
    {ArtKind::kBitmap, 16001, 220, 100},  // zhuyin keyboard: pressed keys, 5 x 10 cells of 22 x 20
    {ArtKind::kBitmap, 16003, 40, 17},    // zhuyin keyboard: Backspace pressed
    {ArtKind::kBitmap, 16004, 41, 21},    // zhuyin keyboard: Esc pressed
    {ArtKind::kBitmap, 16005, 53, 17},    // zhuyin keyboard: Enter pressed
}};

inline constexpr ArtEntry kMenuStripHighlighted = {ArtKind::kBitmap, 17007, 83, 789};

// All cursors are 32 x 32.
inline constexpr std::array<ArtEntry, 8> kCursors = {{
    {ArtKind::kCursor, 101, 32, 32, 9, 2},    // pointing hand over the rights button
    {ArtKind::kCursor, 102, 32, 32, 9, 2},    // speaking hand over a reading
    {ArtKind::kCursor, 103, 32, 32, 16, 16},  // busy (a brush on an inkstone)
    {ArtKind::kCursor, 202, 32, 32, 16, 14},  // display: closed hand
    {ArtKind::kCursor, 203, 32, 32, 15, 15},  // display: magnifying glass
    {ArtKind::kCursor, 209, 32, 32, 12, 1},   // display: open hand
    {ArtKind::kCursor, 210, 32, 32, 0, 0},    // display: blank
    {ArtKind::kCursor, 211, 32, 32, 0, 0},    // display: pointing hand (kept for completeness)
}};

inline constexpr std::array<ArtEntry, 1> kIcons = {{
    {ArtKind::kIcon, 102, 48, 48},  // the program; also drawn at 32 and 16
}};

// Menu strips: 49 cells of 16 rows, the last 5 rows belong to no cell.
inline constexpr int kMenuCellHeight = 16;
inline constexpr int kMenuCells = 49;

// The resource path of a picture inside the bundle, e.g. ":/artwork/bitmap/138.png".
inline std::string ArtPath(ArtKind kind, int id) {
  const char* dir = kind == ArtKind::kBitmap ? "bitmap" : kind == ArtKind::kCursor ? "cursor" : "icon";
  return std::string(":/artwork/") + dir + "/" + std::to_string(id) + ".png";
}

}  // namespace resources

#endif  // ETOVASK_RESOURCES_CATALOG_H_
