/*
 * Converts readings between spellings: accented pinyin to pinyin with a tone digit, that form to
 * zhuyin, and romaji to kana. The two pinyin steps chain, with the output of PinyinWithToneDigit
 * as the input of PinyinToZhuyin: guó becomes guo2 and then ㄍㄨㄛˊ. RomajiToKana stands apart and
 * works through its input from left to right. Input that cannot be converted gives an empty
 * string, which callers have to test for. The lookup tables are constant; the maps are built on
 * first use.
 */
#include "tools/demo/readings.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/text.h"

namespace demo {
namespace {

// One accented letter with the plain letter and tone it stands for. Tone 0 means the letter
// carries no tone of its own.
struct MarkedVowel {
  char16_t marked;
  char base;  // 'v' for ü
  int tone;
};

// Matching is by a single UTF-16 unit, so only precomposed letters are recognised; a vowel
// followed by a combining accent makes the syllable fail. Plain ü has tone 0 so that it becomes v
// without counting as a tone mark.
constexpr MarkedVowel kMarkedVowels[] = {
    {u'ā', 'a', 1}, {u'á', 'a', 2}, {u'ǎ', 'a', 3}, {u'à', 'a', 4},
    {u'ē', 'e', 1}, {u'é', 'e', 2}, {u'ě', 'e', 3}, {u'è', 'e', 4},
    {u'ī', 'i', 1}, {u'í', 'i', 2}, {u'ǐ', 'i', 3}, {u'ì', 'i', 4},
    {u'ō', 'o', 1}, {u'ó', 'o', 2}, {u'ǒ', 'o', 3}, {u'ò', 'o', 4},
    {u'ū', 'u', 1}, {u'ú', 'u', 2}, {u'ǔ', 'u', 3}, {u'ù', 'u', 4},
    {u'ǖ', 'v', 1}, {u'ǘ', 'v', 2}, {u'ǚ', 'v', 3}, {u'ǜ', 'v', 4},
    {u'ü', 'v', 0},
};

// Finals after an initial (or standing alone where pinyin writes them so), zhuyin spelling.
const std::map<std::string, std::u16string>& Finals() {
  // Keys use v for ü, as PinyinWithToneDigit writes it. Contracted pinyin finals map to the full
  // zhuyin, so "iu" gives ㄧㄡ and "ui" gives ㄨㄟ.
  static const std::map<std::string, std::u16string> finals = {
      {"a", u"ㄚ"},     {"o", u"ㄛ"},      {"e", u"ㄜ"},     {"ai", u"ㄞ"},     {"ei", u"ㄟ"},
      {"ao", u"ㄠ"},    {"ou", u"ㄡ"},     {"an", u"ㄢ"},    {"en", u"ㄣ"},     {"ang", u"ㄤ"},
      {"eng", u"ㄥ"},   {"er", u"ㄦ"},     {"ong", u"ㄨㄥ"}, {"i", u"ㄧ"},      {"ia", u"ㄧㄚ"},
      {"ie", u"ㄧㄝ"},  {"iao", u"ㄧㄠ"},  {"iu", u"ㄧㄡ"},  {"ian", u"ㄧㄢ"},  {"in", u"ㄧㄣ"},
      {"iang", u"ㄧㄤ"}, {"ing", u"ㄧㄥ"}, {"iong", u"ㄩㄥ"}, {"u", u"ㄨ"},     {"ua", u"ㄨㄚ"},
      {"uo", u"ㄨㄛ"},  {"uai", u"ㄨㄞ"},  {"ui", u"ㄨㄟ"},  {"uan", u"ㄨㄢ"},  {"un", u"ㄨㄣ"},
      {"uang", u"ㄨㄤ"}, {"v", u"ㄩ"},     {"ve", u"ㄩㄝ"},  {"van", u"ㄩㄢ"},  {"vn", u"ㄩㄣ"},
      {"io", u"ㄧㄛ"},
  };
  return finals;
}

// Syllables written with y or w (no initial), and the "buzzing" syllables whose zhuyin is the
// initial alone.
const std::map<std::string, std::u16string>& WholeSyllables() {
  // Has to be searched before the initials are split off. Otherwise "zhi" would match "zh" plus
  // "i" and give ㄓㄧ instead of ㄓ, and the y and w syllables would find no initial at all.
  static const std::map<std::string, std::u16string> whole = {
      {"yi", u"ㄧ"},      {"ya", u"ㄧㄚ"},    {"yo", u"ㄧㄛ"},    {"ye", u"ㄧㄝ"},   {"yai", u"ㄧㄞ"},
      {"yao", u"ㄧㄠ"},   {"you", u"ㄧㄡ"},   {"yan", u"ㄧㄢ"},   {"yin", u"ㄧㄣ"},  {"yang", u"ㄧㄤ"},
      {"ying", u"ㄧㄥ"},  {"yong", u"ㄩㄥ"},  {"yu", u"ㄩ"},      {"yue", u"ㄩㄝ"},  {"yuan", u"ㄩㄢ"},
      {"yun", u"ㄩㄣ"},   {"wu", u"ㄨ"},      {"wa", u"ㄨㄚ"},    {"wo", u"ㄨㄛ"},   {"wai", u"ㄨㄞ"},
      {"wei", u"ㄨㄟ"},   {"wan", u"ㄨㄢ"},   {"wen", u"ㄨㄣ"},   {"wang", u"ㄨㄤ"}, {"weng", u"ㄨㄥ"},
      {"zhi", u"ㄓ"},     {"chi", u"ㄔ"},     {"shi", u"ㄕ"},     {"ri", u"ㄖ"},     {"zi", u"ㄗ"},
      {"ci", u"ㄘ"},      {"si", u"ㄙ"},      {"e", u"ㄜ"},       {"ê", u"ㄝ"},
  };
  return whole;
}

// The two-letter initials must come first because the search takes the first prefix that matches.
// With "z" ahead of "zh", "zhang" would leave the final "hang", which does not exist, and the
// syllable would be rejected.
constexpr std::pair<const char*, char16_t> kInitials[] = {
    {"zh", u'ㄓ'}, {"ch", u'ㄔ'}, {"sh", u'ㄕ'}, {"b", u'ㄅ'}, {"p", u'ㄆ'}, {"m", u'ㄇ'},
    {"f", u'ㄈ'},  {"d", u'ㄉ'},  {"t", u'ㄊ'},  {"n", u'ㄋ'}, {"l", u'ㄌ'}, {"g", u'ㄍ'},
    {"k", u'ㄎ'},  {"h", u'ㄏ'},  {"j", u'ㄐ'},  {"q", u'ㄑ'}, {"x", u'ㄒ'}, {"r", u'ㄖ'},
    {"z", u'ㄗ'},  {"c", u'ㄘ'},  {"s", u'ㄙ'},
};

// Indexed by the tone digit. Zero means nothing is written, as for the first tone; the fifth,
// neutral tone has a dot.
constexpr char16_t kToneMarks[] = {0, 0, u'ˊ', u'ˇ', u'ˋ', u'˙'};

}  // namespace

// Accepts one lower-case syllable; a capital, digit, space or unknown letter gives an empty
// string. "lǜ" becomes "lv4" and "guo" becomes "guo5". It does not check that the letters form a
// real syllable, which is left to PinyinToZhuyin.
std::string PinyinWithToneDigit(std::string_view marked) {
  std::u16string text = platform::Utf8ToUtf16(marked);
  std::string out;
  int tone = 0;
  for (char16_t c : text) {
    if (c >= u'a' && c <= u'z') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    bool found = false;
    for (const MarkedVowel& v : kMarkedVowels) {
      if (v.marked != c) continue;
      if (v.tone != 0) {
        if (tone != 0) return "";  // two tone marks: not one syllable
        tone = v.tone;
      }
      out.push_back(v.base);
      found = true;
      break;
    }
    if (!found) return "";
  }
  // Six letters are enough for the longest syllables, such as "zhuang".
  if (out.empty() || out.size() > 6) return "";
  // No tone mark means the neutral tone, numbered 5, so the result always ends in a digit from 1
  // to 5.
  out.push_back(static_cast<char>('0' + (tone == 0 ? 5 : tone)));
  return out;
}

// Expects at least one letter followed by a digit from 1 to 5. The syllable is looked up whole
// first, then as initial plus final, then as a final on its own.
std::u16string PinyinToZhuyin(std::string_view numbered) {
  if (numbered.size() < 2) return u"";
  char digit = numbered.back();
  if (digit < '1' || digit > '5') return u"";
  std::string syllable(numbered.substr(0, numbered.size() - 1));

  std::u16string zhuyin;
  auto whole = WholeSyllables().find(syllable);
  if (whole != WholeSyllables().end()) {
    zhuyin = whole->second;
  } else {
    // The first initial that matches decides the outcome: if the remainder is not a known final,
    // the syllable is rejected and no other split is tried.
    for (const auto& [spelling, symbol] : kInitials) {
      std::string_view initial(spelling);
      if (syllable.compare(0, initial.size(), initial) != 0) continue;
      std::string final = syllable.substr(initial.size());
      // After j, q and x pinyin writes ü as u.
      if ((initial == "j" || initial == "q" || initial == "x") && !final.empty() &&
          final[0] == 'u') {
        // Restores the ü that pinyin leaves unmarked: "xue2" has the final "ue", which becomes
        // "ve" and gives ㄒㄩㄝˊ. Without this "ju" would come out as ㄐㄨ, and "xue" would find no
        // final. Finals starting with i, as in "jiong", stay as they are.
        final[0] = 'v';
      }
      auto f = Finals().find(final);
      if (f == Finals().end()) return u"";
      zhuyin.push_back(symbol);
      zhuyin += f->second;
      break;
    }
    // Still empty only if no initial matched, because a match either adds its symbol or returns.
    if (zhuyin.empty()) {
      auto f = Finals().find(syllable);  // a, o, ai, an, ... standing alone
      if (f == Finals().end()) return u"";
      zhuyin = f->second;
    }
  }
  // The mark goes after the symbols for every tone that has one, the neutral dot included: "de5"
  // gives ㄉㄜ˙ while "an1" gives plain ㄢ. The digit check above keeps the index within the table.
  if (char16_t mark = kToneMarks[digit - '0']) zhuyin.push_back(mark);
  return zhuyin;
}

namespace {

// Katakana for the Hepburn syllables; hiragana lie 0x60 below.
const std::map<std::string, std::u16string>& KanaSyllables() {
  // Keys are upper case and at most three letters long, which is the longest piece RomajiToKana
  // tries. Each ends in its only vowel, so no key is the beginning of another.
  static const std::map<std::string, std::u16string> kana = {
      {"A", u"ア"},   {"I", u"イ"},   {"U", u"ウ"},   {"E", u"エ"},   {"O", u"オ"},
      {"KA", u"カ"},  {"KI", u"キ"},  {"KU", u"ク"},  {"KE", u"ケ"},  {"KO", u"コ"},
      {"SA", u"サ"},  {"SHI", u"シ"}, {"SU", u"ス"},  {"SE", u"セ"},  {"SO", u"ソ"},
      {"TA", u"タ"},  {"CHI", u"チ"}, {"TSU", u"ツ"}, {"TE", u"テ"},  {"TO", u"ト"},
      {"NA", u"ナ"},  {"NI", u"ニ"},  {"NU", u"ヌ"},  {"NE", u"ネ"},  {"NO", u"ノ"},
      {"HA", u"ハ"},  {"HI", u"ヒ"},  {"FU", u"フ"},  {"HE", u"ヘ"},  {"HO", u"ホ"},
      {"MA", u"マ"},  {"MI", u"ミ"},  {"MU", u"ム"},  {"ME", u"メ"},  {"MO", u"モ"},
      {"YA", u"ヤ"},  {"YU", u"ユ"},  {"YO", u"ヨ"},
      {"RA", u"ラ"},  {"RI", u"リ"},  {"RU", u"ル"},  {"RE", u"レ"},  {"RO", u"ロ"},
      {"WA", u"ワ"},  {"WI", u"ヰ"},  {"WE", u"ヱ"},  {"WO", u"ヲ"},
      {"GA", u"ガ"},  {"GI", u"ギ"},  {"GU", u"グ"},  {"GE", u"ゲ"},  {"GO", u"ゴ"},
      {"ZA", u"ザ"},  {"JI", u"ジ"},  {"ZU", u"ズ"},  {"ZE", u"ゼ"},  {"ZO", u"ゾ"},
      {"DA", u"ダ"},  {"DI", u"ヂ"},  {"DU", u"ヅ"},  {"DE", u"デ"},  {"DO", u"ド"},
      {"BA", u"バ"},  {"BI", u"ビ"},  {"BU", u"ブ"},  {"BE", u"ベ"},  {"BO", u"ボ"},
      {"PA", u"パ"},  {"PI", u"ピ"},  {"PU", u"プ"},  {"PE", u"ペ"},  {"PO", u"ポ"},
      {"KYA", u"キャ"}, {"KYU", u"キュ"}, {"KYO", u"キョ"}, {"SHA", u"シャ"}, {"SHU", u"シュ"},
      {"SHO", u"ショ"}, {"CHA", u"チャ"}, {"CHU", u"チュ"}, {"CHO", u"チョ"}, {"NYA", u"ニャ"},
      {"NYU", u"ニュ"}, {"NYO", u"ニョ"}, {"HYA", u"ヒャ"}, {"HYU", u"ヒュ"}, {"HYO", u"ヒョ"},
      {"MYA", u"ミャ"}, {"MYU", u"ミュ"}, {"MYO", u"ミョ"}, {"RYA", u"リャ"}, {"RYU", u"リュ"},
      {"RYO", u"リョ"}, {"GYA", u"ギャ"}, {"GYU", u"ギュ"}, {"GYO", u"ギョ"}, {"JA", u"ジャ"},
      {"JU", u"ジュ"},  {"JO", u"ジョ"},  {"BYA", u"ビャ"}, {"BYU", u"ビュ"}, {"BYO", u"ビョ"},
      {"PYA", u"ピャ"}, {"PYU", u"ピュ"}, {"PYO", u"ピョ"}, {"KWA", u"クヮ"},
  };
  return kana;
}

// Keeps a repeated vowel from being taken for a doubled consonant: "OO" gives オオ.
bool IsVowel(char c) { return c == 'A' || c == 'I' || c == 'U' || c == 'E' || c == 'O'; }

}  // namespace

// Expects upper-case romaji. "NIPPON" is read as NI, a doubled P, PO and a final N, giving ニッポン.
// The text is built in katakana and shifted to hiragana at the end if asked for, so one table
// serves both.
std::u16string RomajiToKana(std::string_view romaji, bool katakana) {
  std::u16string out;
  size_t i = 0;
  while (i < romaji.size()) {
    char c = romaji[i];
    if (c == '-') {  // Unihan separates the okurigana of a kun reading with a hyphen
      ++i;
      continue;
    }
    // A doubled consonant is the small tsu; "TCH" doubles the "CH".
    if (i + 1 < romaji.size() && !IsVowel(c) && c != 'N' &&
        (romaji[i + 1] == c || (c == 'T' && romaji[i + 1] == 'C'))) {
      // Only the first of the two letters is consumed; the second still has to begin the next
      // syllable. "MATCHA" gives マ, then ッ for the T, then チャ.
      out.push_back(u'ッ');
      ++i;
      continue;
    }
    bool matched = false;
    // Tries three letters, then two, then one. At most one length can match, since a key stops at
    // its vowel.
    for (size_t len = 3; len >= 1 && !matched; --len) {
      // Near the end of the text the longer pieces do not fit; substr would shorten them silently,
      // so they are skipped.
      if (i + len > romaji.size()) continue;
      auto it = KanaSyllables().find(std::string(romaji.substr(i, len)));
      if (it == KanaSyllables().end()) continue;
      out += it->second;
      i += len;
      matched = true;
    }
    if (matched) continue;
    // N that does not begin a syllable (before a consonant, at the end, or written N').
    if (c == 'N') {
      // Reached only after the syllable lookup has failed, so "NA" is already taken as ナ. The
      // apostrophe does its work by blocking that lookup: "HON'YA" gives ホンヤ, where "HONYA" gives
      // ホニャ.
      out.push_back(u'ン');
      ++i;
      if (i < romaji.size() && romaji[i] == '\'') ++i;
      continue;
    }
    // Anything left over, such as a lower-case letter, a space or a consonant without a vowel,
    // discards the kana collected so far, so no partial reading is returned.
    return u"";
  }
  if (!katakana) {
    for (char16_t& k : out) {
      // The range runs from U+30A1 to U+30F6, where each katakana has a hiragana exactly 0x60
      // lower: カ U+30AB becomes か U+304B.
      if (k >= u'ァ' && k <= u'ヶ') k = static_cast<char16_t>(k - 0x60);
    }
  }
  return out;
}

}  // namespace demo
