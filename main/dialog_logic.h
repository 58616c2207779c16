// The logic of the radical, reading and stroke-order query dialogs without a screen: the two table
// files the dialogs read (the radical chart's cells and the zhuyin keyboard's symbols), the
// chart's hit test, the stroke-count boxes, the search keys built from a reading and a tone, the
// caret edits of the boxes that on-screen keys type into, and each dialog's OK. The windows show
// the result; each OK answers what the dialog must do next.
#ifndef ETOVASK_MAIN_DIALOG_LOGIC_H_
#define ETOVASK_MAIN_DIALOG_LOGIC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/controls.h"
#include "main/main_logic.h"

namespace mainlogic {

// ---- table files ------------------------------------------------------------------------------

inline constexpr char kRadicalTableFile[] = "scrollbushoubmp.dat";
inline constexpr char kZhuyinTableFile[] = "zhuyinUnicode.dat";

// One pickable cell of the radical chart. X and Y are the cell's centre in twips at 15 twips per
// pixel from the chart's top-left corner.
struct RadicalCell {
  int32_t X = 0;
  int32_t Y = 0;
  uint32_t RadicalCode = 0;  // the code unit is the low 16 bits
  int32_t CellIndex = 0;     // 0 .. kRadicalPreviewCells - 1
};
inline constexpr size_t kRadicalRecordSize = 16;
inline constexpr int32_t kRadicalPreviewCells = 253;  // 11 x 23
// More records than the chart could ever hold mark a file that is not ours.
inline constexpr size_t kRadicalTableMaxRecords = 4096;

struct ZhuyinKey {
  char HexDigits[4] = {};
  int32_t CodePoint = 0;
  int32_t KeyNumber = 0;
};
inline constexpr size_t kZhuyinRecordSize = 12;
inline constexpr size_t kZhuyinRecords = 41;

// Parsers of the table files' bytes. A file whose size is not a whole number of records, that is
// larger than the table can be, or whose fields are out of range is refused with a reason; the
// output is left empty then. An empty radical file is valid and has no records.
bool ParseRadicalTable(const uint8_t* data, size_t size, std::vector<RadicalCell>* out, std::string* error);
bool ParseZhuyinTable(const uint8_t* data, size_t size, std::vector<ZhuyinKey>* out, std::string* error);
// The same from a file in `folder` (ending in "/" or not). A missing file is an error too.
bool ReadRadicalTable(const std::string& folder, std::vector<RadicalCell>* out, std::string* error);
bool ReadZhuyinTable(const std::string& folder, std::vector<ZhuyinKey>* out, std::string* error);
// The files' bytes, as the build writes them.
std::string EncodeRadicalTable(const std::vector<RadicalCell>& cells);
std::string EncodeZhuyinTable(const std::vector<ZhuyinKey>& keys);

// ---- the radical chart ------------------------------------------------------------------------

struct RadicalHit {
  int32_t code = 0;         // 0: nothing hit
  int32_t cell_index = -1;  // the preview cell of the hit
};
// The first cell whose open 220-twip square around its centre holds (x, y); y is rounded to the
// nearest whole number, halves to even, and x is used as it is.
RadicalHit RadicalAtPoint(const std::vector<RadicalCell>& table, float x, float y);
// The preview cell of the first record whose code, as upper-case hexadecimal cut to its last four
// digits, equals `code` ignoring case; -1 when none does.
int32_t FindRadicalCell(const std::vector<RadicalCell>& table, std::u16string_view code);

// True when the trimmed text is an optionally signed decimal number (digits with an optional
// fraction).
bool IsStrokeNumber(std::u16string_view text);
// The whole number formed by the first two characters of the trimmed text when it is a number;
// 0 otherwise, and 0 also when those two characters are not a number themselves.
int16_t ParseStrokeCount(std::u16string_view text);

// ---- readings ---------------------------------------------------------------------------------

// The tone list's entries, by list index, and their string ids.
inline constexpr int kToneStrings[5] = {138, 139, 140, 141, 137};
// Trims spaces and turns the ideograph 一 into the zhuyin letter ㄧ that it stands in for.
std::u16string NormalizeZhuyin(std::u16string_view text);
// "zhuang2": the trimmed syllable cut to 7 characters, then the tone digit (none for index -1).
std::u16string PinyinSearchKey(std::u16string_view text, int tone_index);
// The normalized syllable cut to 3 characters, then the tone mark (none for the first tone).
std::u16string ZhuyinSearchKey(std::u16string_view text, int tone_index);
// The symbol of key number `key` (1..41) as a one-character text; empty when no record has it.
std::u16string IndexToString(const std::vector<ZhuyinKey>& table, int32_t key);
// Key index (0..40) of a tone key and the tone list index it selects; -1 for other keys.
int ToneOfKey(int key_index);

// ---- caret edits of the boxes typed into by on-screen keys ------------------------------------

struct CaretText {
  std::u16string text;
  int caret = 0;  // characters before the caret
};
// Inserts `s` at the caret (clamped to the text) and moves the caret one place on, to the end at
// most: a key whose symbol is missing still moves the caret.
CaretText InsertAtCaret(const CaretText& box, std::u16string_view s);
// Removes the character before the caret; nothing at the start.
CaretText BackspaceAtCaret(const CaretText& box);
// Removes the character after the caret; nothing at the end.
CaretText DeleteAtCaret(const CaretText& box);

// ---- the dialogs' OK --------------------------------------------------------------------------

// What an OK asks of its dialog: close (the results view is up), or stay open after showing
// `message` (0: stay silently).
struct OkOutcome {
  bool close = false;
  int message = 0;
};

struct RadicalDialogInput {
  bool radical_mode = true;
  std::u16string text1;  // lowest residual strokes; OK puts "0" into it when empty
  std::u16string text4;  // highest residual strokes
  std::u16string text2;  // total strokes
  std::u16string text3;  // the picked radical as a character
  int32_t picked_radical = 0;
  bool radical_new_form = true;
  bool total_new_form = true;
};
OkOutcome RadicalDialogOk(MainLogic& logic, SearchControl& search, RadicalDialogInput& in);

OkOutcome PinyinDialogOk(MainLogic& logic, SearchControl& search, std::u16string_view text, int tone_index);
OkOutcome ZhuyinDialogOk(MainLogic& logic, SearchControl& search, std::u16string_view text, int tone_index);

OkOutcome OrderDialogOk(MainLogic& logic, SearchControl& search, std::u16string_view strokes, bool new_form);

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_DIALOG_LOGIC_H_
