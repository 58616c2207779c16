// Reading notations of the dictionary records: pinyin with a tone digit (1..5, 5 the neutral
// tone; "v" stands for ü, as a pinyin keyboard types it), zhuyin with a trailing tone mark (none
// for the first tone), and the Japanese readings in kana.
#ifndef ETOVASK_TOOLS_DEMO_READINGS_H_
#define ETOVASK_TOOLS_DEMO_READINGS_H_

#include <string>
#include <string_view>

namespace demo {

// "guó" → "guo2", "lǜ" → "lv4", "ma" → "ma5". Empty when the text is not one lower-case syllable.
std::string PinyinWithToneDigit(std::string_view marked);

// "guo2" → "ㄍㄨㄛˊ", "ma5" → "ㄇㄚ˙", "zhi1" → "ㄓ". Empty when the syllable has no zhuyin spelling.
std::u16string PinyinToZhuyin(std::string_view numbered);

// Hepburn romaji as Unihan writes Japanese readings ("KOKU", "KUNI") to katakana (on readings)
// or hiragana (kun readings). Empty when some part cannot be spelled in kana.
std::u16string RomajiToKana(std::string_view romaji, bool katakana);

}  // namespace demo

#endif  // ETOVASK_TOOLS_DEMO_READINGS_H_
