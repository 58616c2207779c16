/*
 * Converts the text of dictionary fields into indexes, numbers and display strings, and some of it
 * back, with functions that keep no state. Malformed input is an ordinary result, not an error: a
 * code gives 0, a number gives nullopt, and unknown stroke characters are dropped. The result page
 * writes its hidden numbers with DecimalText and reads them back with ParseBoxNumber, so the two
 * must agree on the format. Both tone splitters cut through SplitLast, and both stroke conversions
 * use one glyph table.
 */
#include "main/text_rules.h"

#include <limits>

namespace mainlogic {
namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

// The position is the stroke digit minus 1, and both directions rely on it, so the order is fixed
// and the glyphs must differ from each other.
constexpr char16_t kStrokeGlyphs[5] = {u'\u4E00', u'\u3021', u'\u256F', u'\u311F', u'\u4E59'};

// The reading must not be empty, or the length minus 1 would wrap around; both callers return
// early for that case.
ToneSplit SplitLast(std::u16string_view reading, char16_t tone) {
  return {std::u16string(reading.substr(0, reading.size() - 1)), std::u16string(1, tone)};
}

}  // namespace

int32_t ParseCodeString(std::u16string_view code) {
  if (code.size() != 6) return 0;
  int32_t plane;
  if (code[0] == u'0')
    plane = 0;
  else if (code[0] == u'2')
    plane = 0x10000;
  else
    return 0;
  int32_t value = 0;
  for (size_t i = 2; i < 6; ++i) {
    const int d = HexDigit(code[i]);
    if (d < 0) return 0;  // not a code text: no glyph
    // For "2-0001" the four digits give 1, and the leading 2 adds 0x10000, so the result is
    // 0x10001.
    value = value * 16 + d;
  }
  return plane + value;
}

ToneSplit SplitPinyin(std::u16string_view reading) {
  if (reading.empty()) return {};
  // "ma3" becomes "ma" and ˇ; the digit itself is never shown.
  switch (reading.back()) {
    case u'1': return SplitLast(reading, u'\u4E00');
    case u'2': return SplitLast(reading, u'\u02CA');
    case u'3': return SplitLast(reading, u'\u02C7');
    case u'4': return SplitLast(reading, u'\u02CB');
    case u'5': return SplitLast(reading, u'\u02D9');
    default: return {std::u16string(reading), std::u16string()};
  }
}

ToneSplit SplitZhuyin(std::u16string_view reading) {
  if (reading.empty()) return {};
  const char16_t last = reading.back();
  // The mark is already the one to display, so it moves to the tone box unchanged.
  if (last == u'\u02D9' || last == u'\u02CA' || last == u'\u02C7' || last == u'\u02CB')
    return SplitLast(reading, last);
  return {std::u16string(reading), std::u16string()};
}

std::u16string StrokeDigitsToGlyphs(std::u16string_view digits) {
  std::u16string out;
  for (char16_t c : digits)
    if (c >= u'1' && c <= u'5') out.push_back(kStrokeGlyphs[c - u'1']);
  return out;
}

std::u16string StrokeGlyphsToDigits(std::u16string_view glyphs) {
  std::u16string out;
  for (char16_t c : glyphs)
    for (int i = 0; i < 5; ++i)
      if (c == kStrokeGlyphs[i]) out.push_back(static_cast<char16_t>(u'1' + i));
  return out;
}

std::optional<int32_t> ParseBoxNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t v = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    v = v * 10 + (text[i] - u'0');
    // One above the largest int32 is let through because -2147483648 needs it; the final range
    // check rejects the positive case. Stopping here also keeps long digit runs from overflowing
    // 64 bits.
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  while (i < text.size() && IsSpace(text[i])) ++i;
  // Rejects an empty text, a lone sign, and anything after the number, such as "12a" or "1 2".
  if (digits == 0 || i != text.size()) return std::nullopt;
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<int32_t> ParsePageValue(std::u16string_view text) {
  // Parsed by hand rather than with strtod, whose decimal point follows the process locale.
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t whole = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    whole = whole * 10 + (text[i] - u'0');
    // Only keeps the sum from overflowing; the exact 32-bit check has to wait until after
    // rounding.
    if (whole > (int64_t{1} << 33)) return std::nullopt;
  }
  int half = -1;  // -1 below one half, 0 exactly one half, 1 above
  if (i < text.size() && text[i] == u'.') {
    ++i;
    bool first = true;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
      const int d = text[i] - u'0';
      if (first) {
        // The first fraction digit decides unless it is 5; then any later nonzero digit lifts the
        // value above one half.
        half = d > 5 ? 1 : d == 5 ? 0 : -1;
        first = false;
      } else if (half == 0 && d != 0) {
        half = 1;
      }
    }
  }
  while (i < text.size() && IsSpace(text[i])) ++i;
  // Digits on both sides of the point count, so "5." and ".5" are both numbers, but a lone point
  // is not.
  if (digits == 0 || i != text.size()) return std::nullopt;
  // 12.5 stays 12, 13.5 becomes 14 and 12.51 becomes 13. The sign is applied afterwards, so -13.5
  // gives -14.
  if (half == 1 || (half == 0 && (whole % 2) == 1)) ++whole;
  if (negative) whole = -whole;
  if (whole > std::numeric_limits<int32_t>::max() || whole < std::numeric_limits<int32_t>::min())
    return std::nullopt;
  return static_cast<int32_t>(whole);
}

std::u16string DecimalText(int64_t v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

std::u16string CutToBytes(std::u16string_view text, size_t max_bytes,
                          const std::function<size_t(std::u16string_view)>& byte_length) {
  size_t end = 0;  // units kept so far
  size_t bytes = 0;
  while (end < text.size()) {
    size_t n = 1;
    // A surrogate without its partner is measured as a character of one unit.
    if (text[end] >= 0xD800 && text[end] <= 0xDBFF && end + 1 < text.size() &&
        text[end + 1] >= 0xDC00 && text[end + 1] <= 0xDFFF)
      n = 2;
    const size_t b = byte_length(text.substr(end, n));
    // Stops at the first character that does not fit, even if a shorter one follows, so the result
    // is always a prefix. With two-byte characters and a limit of 3, one is kept.
    if (bytes + b > max_bytes) break;
    bytes += b;
    end += n;
  }
  return std::u16string(text.substr(0, end));
}

}  // namespace mainlogic
