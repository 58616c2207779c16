/*
 * Turns the Unihan, stroke-order and radical tables into the dictionary's head-character records
 * and gives them places in the book. BuildCharacters drops entries that lack needed data, fills a
 * record for the rest and sorts them; with `small` it first narrows the table to what SmallSet
 * returns. LayOutBook must run afterwards on that sorted vector, with pages such as those from
 * BodyPages, because it numbers by position and fills the two fields BuildCharacters leaves empty.
 * The functions share no mutable state, only constant tables.
 */
#include "tools/demo/demo_records.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/text.h"
#include "tools/demo/readings.h"

namespace demo {
namespace {

// Code points above U+FFFF become a surrogate pair: U+20000 leaves 0x10000 after the subtraction
// and gives D840 DC00.
std::u16string FromCodePoint(char32_t cp) {
  std::u16string s;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    s.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    s.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    s.push_back(static_cast<char16_t>(cp));
  }
  return s;
}

// Widens byte by byte, so it holds only for ASCII input; a multi-byte UTF-8 character would come
// out as several wrong units.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Accepts Extension A, the main block and the whole of plane 2. Compatibility ideographs at U+F900
// and anything in plane 3 are left out, which BuildCharacters relies on when it writes the plane
// as 0 or 2.
bool IsIdeograph(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0x20000 && cp <= 0x2FFFF);
}

// Readings in the order Unihan gives them: kMandarin first, then kHanyuPinyin's.
std::vector<std::string> Readings(const UnihanEntry& e) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& marked) {
    // A reading counts only if it also converts to zhuyin, since a record stores both spellings
    // side by side. Duplicates are dropped and the cap of four matches the four pairs of reading
    // fields at the end of the record.
    std::string r = PinyinWithToneDigit(marked);
    if (r.empty() || PinyinToZhuyin(r).empty()) return;
    if (std::find(out.begin(), out.end(), r) == out.end() && out.size() < 4) out.push_back(r);
  };
  std::istringstream m(e.mandarin);
  std::string word;
  while (m >> word) add(word);
  std::istringstream h(e.hanyu_pinyin);
  // The part before the colon is a position and is ignored. The example yields guo2 and then guo5,
  // because a syllable without a tone mark is numbered 5; if kMandarin already gave guo2, only
  // guo5 is new.
  while (h >> word) {  // "10720.090:guó,guo"
    size_t colon = word.find(':');
    if (colon == std::string::npos) continue;
    std::string list = word.substr(colon + 1);
    size_t pos = 0;
    // The last item has no comma, so its end is set to the list's size and pos then becomes size +
    // 1, which ends the loop. An empty item is harmless because add() discards it.
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      add(list.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }
  return out;
}

}  // namespace

// Covers 0 to 999; a negative number gives an empty string. A ten is written without a leading 一
// below 100 but with it above: 11 is 十一, 20 is 二十, 110 is 一百一十. A zero ten after the hundreds is
// spelled out, so 105 is 一百〇五.
std::u16string ChineseNumber(int n) {
  static const char16_t kDigits[] = u"〇一二三四五六七八九";
  if (n < 0) return u"";
  if (n < 10) return std::u16string(1, kDigits[n]);
  std::u16string s;
  if (n >= 100) {
    s.push_back(kDigits[n / 100 % 10]);
    s.push_back(u'百');
    n %= 100;
    if (n == 0) return s;
    if (n < 10) {
      s.push_back(u'〇');
      s.push_back(kDigits[n]);
      return s;
    }
    s.push_back(kDigits[n / 10]);
  } else if (n / 10 > 1) {
    s.push_back(kDigits[n / 10]);
  }
  s.push_back(u'十');
  if (n % 10) s.push_back(kDigits[n % 10]);
  return s;
}

// The groups come out in the order of kRelations, not in the order of the entry's own variants.
std::u16string VariantText(const UnihanEntry& entry) {
  static const std::pair<char16_t, const char*> kRelations[] = {
      {u'F', "kTraditionalVariant"}, {u'Y', "kSemanticVariant"},
      {u'O', "kZVariant"},           {u'E', "kSpecializedSemanticVariant"},
      {u'G', "kSimplifiedVariant"},  {u'R', "kSpoofingVariant"},
      {u'T', "kCompatibilityVariant"},
  };
  std::u16string text;
  for (const auto& [letter, field] : kRelations) {
    auto it = entry.variants.find(field);
    if (it == entry.variants.end()) continue;
    std::u16string chars;
    for (char32_t v : it->second) {
      // Each variant must fit one UTF-16 unit, so planes above the first and lone surrogates are
      // skipped. The lower bound also keeps a variant from being mistaken for one of the ASCII
      // relation letters.
      if (v >= 0x100 && v < 0x10000 && !(v >= 0xD800 && v < 0xE000)) {
        chars.push_back(static_cast<char16_t>(v));
      }
    }
    // A relation whose characters were all filtered out must not leave its letter behind, or the
    // letter would stand with no characters after it.
    if (chars.empty()) continue;
    text.push_back(letter);
    text += chars;
  }
  return text;
}

// The set merges the three sources without duplicates and returns them in ascending code point
// order. The result is only a wish list: BuildCharacters still drops members that lack a reading,
// a radical or a stroke order.
std::vector<char32_t> SmallSet(const UnihanTable& unihan) {
  static const char32_t kAlways[] = {U'一', U'丁', U'口', U'國', U'国', U'壯', U'馬'};
  std::set<char32_t> set(std::begin(kAlways), std::end(kAlways));
  for (char32_t c : kAlways) {
    auto it = unihan.find(c);
    if (it == unihan.end()) continue;
    // Goes one step deep: variants of the fixed characters are added, but not the variants of
    // those variants.
    for (const auto& [field, list] : it->second.variants) set.insert(list.begin(), list.end());
  }
  // The first few hundred ideographs: the early radicals, so every section has some pages.
  int taken = 0;
  for (const auto& [cp, e] : unihan) {
    if (cp < 0x4E00 || cp > 0x9FFF) continue;
    if (e.mandarin.empty()) continue;
    set.insert(cp);
    // Counts the ideographs visited, including ones already in the set, so 300 limits this loop
    // and not the size of the result.
    if (++taken == 300) break;
  }
  return std::vector<char32_t>(set.begin(), set.end());
}

std::vector<DemoCharacter> BuildCharacters(const UnihanTable& unihan, const StrokeTable& strokes,
                                           const RadicalTable& radicals, bool small) {
  std::set<char32_t> wanted;
  if (small) {
    std::vector<char32_t> s = SmallSet(unihan);
    wanted.insert(s.begin(), s.end());
  }
  std::vector<DemoCharacter> out;
  for (const auto& [cp, e] : unihan) {
    if (!IsIdeograph(cp)) continue;
    if (small && !wanted.count(cp)) continue;
    if (e.mandarin.empty() && e.hanyu_pinyin.empty()) continue;
    auto order = strokes.find(cp);
    if (order == strokes.end()) continue;

    DemoCharacter c;
    c.code = cp;
    c.pinyin = Readings(e);
    // An entry may have reading text and still end up here, when none of it converts to zhuyin.
    if (c.pinyin.empty()) continue;

    // "31.8" or "120'.3": radical number, a mark for its simplified form, residual strokes.
    const std::string& rs = e.rs_unicode;
    // atoi stops at the first character that is not a digit, so "120'.3" gives 120, and text
    // without a leading number gives 0, which is rejected below.
    c.radical = std::atoi(rs.c_str());
    // The mark counts only before the first dot. In a list such as "31.8 120'.3" it belongs to the
    // second value, while the radical and residual are taken from the first.
    c.simplified_radical = rs.find('\'') != std::string::npos &&
                           rs.find('\'') < rs.find('.');
    size_t dot = rs.find('.');
    if (c.radical <= 0 || dot == std::string::npos) continue;
    // Negative residual counts are raised to 0, so they sort with the radical itself.
    c.residual = std::max(0, std::atoi(rs.c_str() + dot + 1));
    auto trad_radical = radicals.traditional.find(c.radical);
    if (trad_radical == radicals.traditional.end()) continue;
    char32_t main_radical = trad_radical->second;
    // A radical without a simplified form in the table keeps the traditional one.
    if (c.simplified_radical) {
      auto s = radicals.simplified.find(c.radical);
      if (s != radicals.simplified.end()) main_radical = s->second;
    }
    std::istringstream ts(e.total_strokes);
    ts >> c.strokes_traditional;
    if (!(ts >> c.strokes_mainland)) c.strokes_mainland = c.strokes_traditional;
    // An empty stroke count leaves the default 0, so the character is dropped here.
    if (c.strokes_traditional <= 0) continue;
    c.definition = e.definition;

    // Needs at least one stroke order per character in the table. With exactly one, front and back
    // are the same and all four stroke fields agree.
    const std::string& main_order = order->second.front();
    const std::string& trad_order = order->second.back();
    auto& f = c.fields;
    // Plane and low 16 bits in hex: U+570B becomes "0-570b" and U+2A6D6 becomes "2-a6d6".
    f[1] = platform::Format(u"%d-%04x", {cp >= 0x20000 ? 2 : 0, static_cast<int>(cp & 0xFFFF)});
    f[2] = FromCodePoint(trad_radical->second) + u"部";
    f[3] = ChineseNumber(c.strokes_traditional) + u"畫";
    f[5] = FromCodePoint(main_radical);
    f[6] = platform::Format(u"%d", {c.residual});
    f[7] = platform::Format(u"%d", {c.strokes_mainland});
    f[8] = FromCodePoint(trad_radical->second);
    f[9] = platform::Format(u"%d", {c.residual});
    f[10] = platform::Format(u"%d", {c.strokes_traditional});
    f[11] = f[12] = Ascii(main_order);
    f[13] = f[14] = Ascii(trad_order);
    // Each reading takes a pair of fields, pinyin then zhuyin. The fourth pair ends at f[22], the
    // last of the 23 fields, so a fifth reading would run past the array; unused pairs stay empty.
    for (size_t i = 0; i < c.pinyin.size(); ++i) {
      f[15 + 2 * i] = Ascii(c.pinyin[i]);
      f[16 + 2 * i] = PinyinToZhuyin(c.pinyin[i]);
    }
    out.push_back(std::move(c));
  }
  // The code point as last key leaves no ties, so the same tables always give the same entry
  // numbers. The simplified radical form plays no part in the order.
  std::sort(out.begin(), out.end(), [](const DemoCharacter& a, const DemoCharacter& b) {
    if (a.radical != b.radical) return a.radical < b.radical;
    if (a.residual != b.residual) return a.residual < b.residual;
    return a.code < b.code;
  });
  return out;
}

// The small book gets pages 76 to 87, as no skipped page falls among the first twelve.
std::vector<int> BodyPages(bool small) {
  static const int kSkipped[] = {72,  168, 222,  306,  410,  466,  508,  696, 826,
                                 874, 1106, 1130, 1344, 1464, 1506, 1584, 1632};
  std::vector<int> pages;
  for (int p = 76; p <= 1631; ++p) {
    if (std::find(std::begin(kSkipped), std::end(kSkipped), p) != std::end(kSkipped)) continue;
    pages.push_back(p);
    if (small && pages.size() == 12) break;
  }
  return pages;
}

// Works in place and trusts the order it is given. Without pages it returns early and leaves
// entry, page and both fields unset; without characters the loop never runs, so n is never a zero
// divisor.
void LayOutBook(const std::vector<int>& pages, std::vector<DemoCharacter>* chars) {
  if (pages.empty()) return;
  size_t n = chars->size();
  for (size_t i = 0; i < n; ++i) {
    DemoCharacter& c = (*chars)[i];
    // With 12 pages and 30 characters, characters 0 to 2 go to the first page and character 3 to
    // the second (3 * 12 / 30 = 1). Since i < n the index stays below the page count. Each page
    // gets a character only if there are at least as many characters as pages.
    c.entry = static_cast<int>(i) + 1;
    // Even spread: character i goes to page floor(i * P / n), so every page gets some.
    c.page = pages[i * pages.size() / n];
    c.fields[0] = platform::Format(u"%d", {c.entry});
    c.fields[4] = platform::Format(u"%d.0", {c.page});
  }
}

}  // namespace demo
