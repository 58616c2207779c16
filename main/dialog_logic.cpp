/*
 * Turns table-file bytes and box texts into values the query dialogs can use, then runs their
 * searches. The readers load a size-limited file and hand its bytes to the parsers, whose records
 * feed the chart's hit test and the keyboard lookup. Each OK checks its text, builds the search
 * arguments, probes the search control for a hit count, and only on a positive count runs
 * MainLogic's own search and enters the results view. Nothing is kept here between calls: what
 * lasts is in the caller's vectors and input structs, the control and MainLogic.
 */
#include "main/dialog_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "main/text_rules.h"

namespace mainlogic {
namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters: 2C 01 00
// 00 gives 300. The caller must have four readable bytes at `p`.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Returns false so that a caller can refuse and give the reason in one return statement; a null
// `error` drops the reason.
bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// The whole file, refusing one larger than `limit` bytes before reading it.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
  // Opening at the end makes tellg give the size, so the limit is checked before memory is set
  // aside for the bytes.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Fail(error, path + ": cannot be opened");
  const std::streamoff size = in.tellg();
  if (size < 0) return Fail(error, path + ": cannot be read");
  if (static_cast<uint64_t>(size) > limit) return Fail(error, path + ": larger than the table can be");
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  // An empty file skips the read and succeeds with no bytes; whether that is valid is left to the
  // parser.
  if (size > 0 && !in.read(bytes->data(), size)) return Fail(error, path + ": cannot be read");
  return true;
}

std::string Join(const std::string& folder, const char* name) {
  // An empty folder gives the bare name, so the file is then looked up in the current directory.
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Only U+0020 counts; tabs and ideographic spaces are kept and make a number invalid.
bool IsSpace16(char16_t c) { return c == u' '; }

// The result is a view into the caller's text, so it must not outlive that text.
std::u16string_view Trim(std::u16string_view t) {
  while (!t.empty() && IsSpace16(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsSpace16(t.back())) t.remove_suffix(1);
  return t;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Optional sign, digits, optional point and digits; at least one digit in all.
bool IsDecimal(std::u16string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "-" do not.
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == u'.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  return digits > 0 && i == t.size();
}

// The runners answer 0 when their own search failed; the old results then stay up with their
// count, as they do after the character input dialog.
OkOutcome HandOver(MainLogic& logic, QueryKind kind, int32_t hits, int32_t n) {
  if (n <= 0) return {false, 131};
  // findjilu takes the probe's count, not `n`, and is in place before the view is entered.
  logic.state().findjilu = hits;
  logic.EnterResultsView(kind, n);
  return {true, 0};
}

}  // namespace

// ---- table files ------------------------------------------------------------------------------

bool ParseRadicalTable(const uint8_t* data, size_t size, std::vector<RadicalCell>* out, std::string* error) {
  // Cleared first and filled only after the last record has passed, so a refusal midway leaves no
  // partial table.
  out->clear();
  if (size % kRadicalRecordSize != 0) return Fail(error, "radical table: a record is cut short");
  if (size / kRadicalRecordSize > kRadicalTableMaxRecords) return Fail(error, "radical table: too many records");
  std::vector<RadicalCell> cells;
  cells.reserve(size / kRadicalRecordSize);
  // The whole-record check above keeps all four reads of each pass inside the buffer.
  for (size_t off = 0; off < size; off += kRadicalRecordSize) {
    RadicalCell c;
    c.X = static_cast<int32_t>(Le32(data + off));
    c.Y = static_cast<int32_t>(Le32(data + off + 4));
    c.RadicalCode = Le32(data + off + 8);
    c.CellIndex = static_cast<int32_t>(Le32(data + off + 12));
    if (c.CellIndex < 0 || c.CellIndex >= kRadicalPreviewCells)
      return Fail(error, "radical table: record " + std::to_string(off / kRadicalRecordSize + 1) +
                             " names a preview cell outside the strip");
    cells.push_back(c);
  }
  *out = std::move(cells);
  return true;
}

bool ParseZhuyinTable(const uint8_t* data, size_t size, std::vector<ZhuyinKey>* out, std::string* error) {
  out->clear();
  // The size must be exactly 41 * 12 = 492 bytes, so an empty file is refused here, unlike an
  // empty radical table.
  if (size != kZhuyinRecords * kZhuyinRecordSize)
    return Fail(error, "zhuyin table: " + std::to_string(size) + " bytes where " +
                           std::to_string(kZhuyinRecords * kZhuyinRecordSize) + " belong");
  std::vector<ZhuyinKey> keys(kZhuyinRecords);
  for (size_t n = 0; n < kZhuyinRecords; ++n) {
    const uint8_t* p = data + n * kZhuyinRecordSize;
    ZhuyinKey& k = keys[n];
    // The four digits carry no terminating zero, so HexDigits must be used with an explicit
    // length.
    for (int i = 0; i < 4; ++i) k.HexDigits[i] = static_cast<char>(p[i]);
    k.CodePoint = static_cast<int32_t>(Le32(p + 4));
    // The key number is taken unchecked, which is why IndexToString searches for it instead of
    // using it as an index.
    k.KeyNumber = static_cast<int32_t>(Le32(p + 8));
    // A code unit that is no character, or a surrogate half, would type garbage into the box.
    if (k.CodePoint <= 0 || k.CodePoint > 0xFFFF || (k.CodePoint >= 0xD800 && k.CodePoint <= 0xDFFF))
      return Fail(error, "zhuyin table: record " + std::to_string(n + 1) + " holds no character");
  }
  *out = std::move(keys);
  return true;
}

bool ReadRadicalTable(const std::string& folder, std::vector<RadicalCell>* out, std::string* error) {
  // Cleared here as well, because a failed read returns before the parser could do it.
  out->clear();
  std::string bytes;
  if (!ReadSmallFile(Join(folder, kRadicalTableFile), kRadicalTableMaxRecords * kRadicalRecordSize, &bytes, error))
    return false;
  return ParseRadicalTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}

bool ReadZhuyinTable(const std::string& folder, std::vector<ZhuyinKey>* out, std::string* error) {
  out->clear();
  std::string bytes;
  // The limit stops only longer files; a shorter one is read and then refused by the parser's
  // exact size check.
  if (!ReadSmallFile(Join(folder, kZhuyinTableFile), kZhuyinRecords * kZhuyinRecordSize, &bytes, error))
    return false;
  return ParseZhuyinTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}

// The field order must match ParseRadicalTable. Nothing is checked on writing: a cell index of 253
// is written out but refused when read back.
std::string EncodeRadicalTable(const std::vector<RadicalCell>& cells) {
  std::string out;
  for (const RadicalCell& c : cells) {
    PutLe32(out, static_cast<uint32_t>(c.X));
    PutLe32(out, static_cast<uint32_t>(c.Y));
    PutLe32(out, c.RadicalCode);
    PutLe32(out, static_cast<uint32_t>(c.CellIndex));
  }
  return out;
}

// Writes as many records as it is given, but only a table of exactly 41 parses again.
std::string EncodeZhuyinTable(const std::vector<ZhuyinKey>& keys) {
  std::string out;
  for (const ZhuyinKey& k : keys) {
    out.append(k.HexDigits, 4);
    PutLe32(out, static_cast<uint32_t>(k.CodePoint));
    PutLe32(out, static_cast<uint32_t>(k.KeyNumber));
  }
  return out;
}

// ---- the radical chart ------------------------------------------------------------------------

RadicalHit RadicalAtPoint(const std::vector<RadicalCell>& table, float x, float y) {
  // Banker's rounding, as the current rounding mode gives it by default.
  const double yr = std::nearbyint(static_cast<double>(y));
  // Leaving x unrounded makes the edges differ: for a centre at 300, x = 190.4 is inside, but y =
  // 190.4 becomes 190 and misses.
  const double xd = x;
  for (const RadicalCell& c : table) {
    // The strict comparisons leave the edges out, and working in double keeps extreme coordinates
    // from overflowing.
    if (c.X - 110.0 < xd && xd < c.X + 110.0 && c.Y - 110.0 < yr && yr < c.Y + 110.0)
      return {static_cast<int32_t>(c.RadicalCode), c.CellIndex};
  }
  return {};
}

int32_t FindRadicalCell(const std::vector<RadicalCell>& table, std::u16string_view code) {
  for (const RadicalCell& c : table) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", c.RadicalCode);
    std::string h = hex;
    // A code of 0x14E00 is compared as "4E00". Short codes get no leading zeros, so 0x41 matches
    // "41" but not "0041".
    if (h.size() > 4) h = h.substr(h.size() - 4);
    if (h.size() != code.size()) continue;
    bool same = true;
    for (size_t i = 0; i < h.size() && same; ++i) {
      char16_t a = code[i];
      if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
      same = a == static_cast<char16_t>(h[i]);
    }
    if (same) return c.CellIndex;
  }
  return -1;
}

bool IsStrokeNumber(std::u16string_view text) { return IsDecimal(Trim(text)); }

// "12.5" gives 12, "125" also gives 12, and ".5" gives 0. Since 0 can also mean unusable text, the
// radical dialog's OK asks IsStrokeNumber separately.
int16_t ParseStrokeCount(std::u16string_view text) {
  const std::u16string_view t = Trim(text);
  if (!IsDecimal(t)) return 0;
  // The first two characters as a number ("2." of 2.5, ".5"), cut to its whole part.
  const std::u16string_view two = t.substr(0, 2);
  if (!IsDecimal(two) && !(two.size() == 2 && IsDigit(two[0]) && two[1] == u'.')) return 0;
  int v = 0;
  bool negative = false;
  for (char16_t c : two) {
    if (c == u'-') negative = true;
    if (c == u'.') break;
    if (IsDigit(c)) v = v * 10 + (c - u'0');
  }
  // Two characters can only give -9 to 99, so the cast loses nothing.
  return static_cast<int16_t>(negative ? -v : v);
}

// ---- readings ---------------------------------------------------------------------------------

std::u16string NormalizeZhuyin(std::u16string_view text) {
  std::u16string out(Trim(text));
  for (char16_t& c : out)
    if (c == u'\u4E00') c = u'\u3127';
  return out;
}

std::u16string PinyinSearchKey(std::u16string_view text, int tone_index) {
  std::u16string key(Trim(text).substr(0, 7));
  // List index 0 becomes digit 1: "ma" with index 2 gives "ma3". An index outside 0 to 4,
  // including -1, appends "0", so the key always ends in a digit.
  if (tone_index >= 0 && tone_index <= 4) key.push_back(static_cast<char16_t>(u'1' + tone_index));
  else key.push_back(u'0');
  return key;
}

std::u16string ZhuyinSearchKey(std::u16string_view text, int tone_index) {
  static constexpr char16_t kMarks[5] = {0, u'\u02CA', u'\u02C7', u'\u02CB', u'\u02D9'};
  // Normalizing comes before the cut, so leading spaces do not use up the three characters.
  std::u16string key = NormalizeZhuyin(text).substr(0, 3);
  // Index 0, the first tone, and -1, no tone, both add nothing and so give the same key; the first
  // entry of kMarks is only a filler.
  if (tone_index >= 1 && tone_index <= 4) key.push_back(kMarks[tone_index]);
  return key;
}

std::u16string IndexToString(const std::vector<ZhuyinKey>& table, int32_t key) {
  // With duplicate key numbers the first record wins. The parser's range check is what makes the
  // cast to one code unit lossless.
  for (const ZhuyinKey& k : table)
    if (k.KeyNumber == key) return std::u16string(1, static_cast<char16_t>(k.CodePoint));
  return {};
}

int ToneOfKey(int key_index) {
  // The keys do not follow the tone list's order, hence the explicit map: key 5 gives index 1, for
  // which ZhuyinSearchKey appends U+02CA. No key gives index 0.
  switch (key_index) {
    case 2: return 2;
    case 3: return 3;
    case 5: return 1;
    case 6: return 4;
    default: return -1;
  }
}

// ---- caret edits ------------------------------------------------------------------------------

namespace {
// substr throws for a position past the end, so every edit goes through this before it cuts the
// text.
int ClampCaret(const CaretText& b) {
  const int len = static_cast<int>(b.text.size());
  return b.caret < 0 ? 0 : b.caret > len ? len : b.caret;
}
}  // namespace

CaretText InsertAtCaret(const CaretText& box, std::u16string_view s) {
  const int at = ClampCaret(box);
  CaretText out;
  out.text = box.text.substr(0, static_cast<size_t>(at));
  out.text += s;
  out.text += box.text.substr(static_cast<size_t>(at));
  // The step is one place whatever the length of `s`. An empty `s` in "ab" moves the caret from 1
  // to 2, but from 2 it stays at 2.
  out.caret = std::min(at + 1, static_cast<int>(out.text.size()));
  return out;
}

CaretText BackspaceAtCaret(const CaretText& box) {
  const int at = ClampCaret(box);
  // Even when nothing is removed, the caret comes back clamped.
  if (at < 1) return {box.text, at};
  CaretText out{box.text, at - 1};
  out.text.erase(static_cast<size_t>(at - 1), 1);
  return out;
}

CaretText DeleteAtCaret(const CaretText& box) {
  const int at = ClampCaret(box);
  if (at >= static_cast<int>(box.text.size())) return {box.text, at};
  CaretText out{box.text, at};
  out.text.erase(static_cast<size_t>(at), 1);
  return out;
}

// ---- the dialogs' OK --------------------------------------------------------------------------

OkOutcome RadicalDialogOk(MainLogic& logic, SearchControl& search, RadicalDialogInput& in) {
  if (in.radical_mode) {
    if (in.text1.empty()) in.text1 = u"0";
    int16_t last = ParseStrokeCount(in.text4);
    // An empty, zero or unusable upper bound falls back to the lower one: "3" with an empty text4
    // searches 3 to 3.
    if (last == 0) last = ParseStrokeCount(in.text1);
    // This test comes before the number check, so a missing radical is reported first when both
    // are wrong.
    if (in.text3.empty()) return {false, 133};
    if (!IsStrokeNumber(in.text1)) return {false, 148};
    // Keeps the low 16 bits as the code unit; 0x9F8D becomes -24691 with the same bits.
    const int16_t rad = static_cast<int16_t>(in.picked_radical & 0xFFFF);
    const int16_t first = ParseStrokeCount(in.text1);
    // A refused probe keeps the dialog open without a message, while a probe that finds nothing
    // shows 131.
    if (!search.SearchRadStroke(rad, first, last, in.radical_new_form, 0, 3)) return {};
    const int32_t hits = search.dwRecordNo();
    if (hits <= 0) return {false, 131};
    // The runner gets the probe's arguments unchanged, so the stored count and the results belong
    // to the same query.
    return HandOver(logic, QueryKind::kRadical, hits, logic.RunRadicalSearch(rad, first, last, in.radical_new_form));
  }
  if (in.text2.empty()) return {false, 134};
  if (!IsStrokeNumber(in.text2)) return {false, 147};
  const int16_t n = ParseStrokeCount(in.text2);
  if (!search.SearchStroke(n, in.total_new_form, 0, 3)) return {};
  const int32_t hits = search.dwRecordNo();
  if (hits <= 0) return {false, 131};
  return HandOver(logic, QueryKind::kTotalStrokes, hits, logic.RunStrokeSearch(n, in.total_new_form));
}

OkOutcome PinyinDialogOk(MainLogic& logic, SearchControl& search, std::u16string_view text, int tone_index) {
  if (Trim(text).empty()) return {false, 135};
  const std::u16string key = PinyinSearchKey(text, tone_index);
  // Here a refused probe shows the same message as no hits, unlike in the radical and order
  // dialogs.
  if (!search.SearchPinYin(key, 0, 3)) return {false, 131};
  const int32_t hits = search.dwRecordNo();
  if (hits <= 0) return {false, 131};
  return HandOver(logic, QueryKind::kPinyin, hits, logic.RunPinyinSearch(key));
}

OkOutcome ZhuyinDialogOk(MainLogic& logic, SearchControl& search, std::u16string_view text, int tone_index) {
  if (Trim(text).empty()) return {false, 131};
  const std::u16string key = ZhuyinSearchKey(text, tone_index);
  if (!search.SearchZhuYin(key, 0, 3)) return {false, 131};
  const int32_t hits = search.dwRecordNo();
  if (hits <= 0) return {false, 131};
  return HandOver(logic, QueryKind::kZhuyin, hits, logic.RunZhuyinSearch(key));
}

OkOutcome OrderDialogOk(MainLogic& logic, SearchControl& search, std::u16string_view strokes, bool new_form) {
  const std::u16string order = StrokeGlyphsToDigits(strokes);
  // Tested after the conversion, so text that yields no digits is treated like an empty box.
  if (order.empty()) return {false, 136};
  if (!search.SearchOrder(order, new_form, 0, 3)) return {};
  const int32_t hits = search.dwRecordNo();
  if (hits <= 0) return {false, 131};
  return HandOver(logic, QueryKind::kOrder, hits, logic.RunOrderSearch(order, new_form));
}

}  // namespace mainlogic
