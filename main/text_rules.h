// Small text conversions of the result and information pages: code texts to headword indexes,
// reading tone splits, stroke-order digits and their glyphs, and the numbers kept in text boxes.
#ifndef ETOVASK_MAIN_TEXT_RULES_H_
#define ETOVASK_MAIN_TEXT_RULES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mainlogic {

// "0-4e00" → 0x4E00, "2-0001" → 0x10001; anything not of the form [02]-hhhh gives 0.
int32_t ParseCodeString(std::u16string_view code);

struct ToneSplit {
  std::u16string syllable;
  std::u16string tone;
};
// A pinyin reading ends in a tone digit 1..5, shown as 一 ˊ ˇ ˋ ˙; another last character leaves
// the whole text as the syllable. An empty text gives two empty boxes.
ToneSplit SplitPinyin(std::u16string_view reading);
// A zhuyin reading ends in ˙ ˊ ˇ ˋ, or in no mark for the first tone.
ToneSplit SplitZhuyin(std::u16string_view reading);

// Digits 1..5 become 一 〡 ╯ ㄟ 乙; other characters are dropped. And back.
std::u16string StrokeDigitsToGlyphs(std::u16string_view digits);
std::u16string StrokeGlyphsToDigits(std::u16string_view glyphs);

// A number kept in a hidden row box: optional spaces and sign, decimal digits, nothing else,
// within 32 bits. nullopt for anything else (an empty box included).
std::optional<int32_t> ParseBoxNumber(std::u16string_view text);

// The book page of field 5: its decimal value (the entry-image flag may follow as a fraction),
// rounded to the nearest integer with halves to even. nullopt for text that is no number or a
// value outside 32 bits.
std::optional<int32_t> ParsePageValue(std::u16string_view text);

std::u16string DecimalText(int64_t v);

// Cuts `text` to at most `max_bytes` bytes as `byte_length` counts them, never inside a
// character (a surrogate pair stays whole or goes whole).
std::u16string CutToBytes(std::u16string_view text, size_t max_bytes,
                          const std::function<size_t(std::u16string_view)>& byte_length);

}  // namespace mainlogic

#endif  // ETOVASK_MAIN_TEXT_RULES_H_
