// The head-character records of the demo dictionary, derived from Unihan and the stroke-order
// table, and their places in the book: entry numbers and pages in radical and stroke order.
#ifndef ETOVASK_TOOLS_DEMO_DEMO_RECORDS_H_
#define ETOVASK_TOOLS_DEMO_DEMO_RECORDS_H_

#include <array>
#include <string>
#include <vector>

#include "tools/demo/unihan.h"

namespace demo {

constexpr int kRecordFields = 23;

struct DemoCharacter {
  char32_t code = 0;
  int radical = 0;               // Kangxi radical number
  bool simplified_radical = false;
  int residual = 0;              // residual strokes
  int strokes_traditional = 0;
  int strokes_mainland = 0;
  std::vector<std::string> pinyin;  // "guo2", at most four
  std::string definition;        // kDefinition, may be empty
  int entry = 0;                 // entry number (field 1), from 1 in book order
  int page = 0;                  // book page of the entry
  // fields[f - 1] is field f of the dictionary record, as stored.
  std::array<std::u16string, kRecordFields> fields;
};

// Every ideograph with a Mandarin reading, a radical/stroke count and a stroke order; with
// `small`, only the characters of SmallSet() that qualify. Sorted in book order (radical,
// residual strokes, code point). Fields 1 and 5 are filled by LayOutBook.
std::vector<DemoCharacter> BuildCharacters(const UnihanTable& unihan, const StrokeTable& strokes,
                                           const RadicalTable& radicals, bool small);

// The characters of the small dictionary: a few hundred common ones, always with 一 丁 口 國 国
// 壯 馬 and their variants.
std::vector<char32_t> SmallSet(const UnihanTable& unihan);

// The body pages of the book: 76..1631 without the pages no browse section holds; `small` keeps
// the first dozen.
std::vector<int> BodyPages(bool small);

// Numbers the entries from 1 and spreads the characters evenly over `pages` in order; fills
// fields 1 and 5 ("page.flag": the page, and "0" as the flag of a character with an entry image).
void LayOutBook(const std::vector<int>& pages, std::vector<DemoCharacter>* chars);

// The variant text of a character for the variant table: relation letters each followed by the
// variant characters of that relation. F traditional forms, G simplified forms, Y semantic
// variants, E specialized semantic variants, O shape (Z) variants, R spoofing variants, T
// compatibility variants. Only characters of the Basic Multilingual Plane. Empty without any.
std::u16string VariantText(const UnihanEntry& entry);

// "十一畫" for 11.
std::u16string ChineseNumber(int n);

}  // namespace demo

#endif  // ETOVASK_TOOLS_DEMO_DEMO_RECORDS_H_
