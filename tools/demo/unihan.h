// Reads the Unihan database and the stroke-order table that the demo dictionary is built from.
#ifndef ETOVASK_TOOLS_DEMO_UNIHAN_H_
#define ETOVASK_TOOLS_DEMO_UNIHAN_H_

#include <map>
#include <string>
#include <vector>

namespace demo {

// The Unihan properties the dictionary uses, as Unihan writes them (UTF-8).
struct UnihanEntry {
  std::string mandarin;       // kMandarin: "guó" or "hé hè"
  std::string hanyu_pinyin;   // kHanyuPinyin: "10720.090:guó,..."
  std::string rs_unicode;     // kRSUnicode: "31.8" or "120'.3" (simplified radical)
  std::string total_strokes;  // kTotalStrokes: "11" or "8 9" (traditional, then Mainland)
  std::string definition;     // kDefinition
  std::string japanese_on;    // kJapaneseOn: "KOKU"
  std::string japanese_kun;   // kJapaneseKun: "KUNI"
  // kTraditionalVariant, kSimplifiedVariant, kSemanticVariant, kSpecializedSemanticVariant,
  // kZVariant, kSpoofingVariant, kCompatibilityVariant: code points only.
  std::map<std::string, std::vector<char32_t>> variants;
};

using UnihanTable = std::map<char32_t, UnihanEntry>;

// Reads every Unihan_*.txt or Unihan_*.txt.bz2 file in `dir` (Debian's unicode-data puts them in
// /usr/share/unicode). False with a message when none can be read.
bool LoadUnihan(const std::string& dir, UnihanTable* table, std::string* error);

// Parses one Unihan line into the table; lines that are comments or name other properties are
// skipped. Exposed for tests.
void AddUnihanLine(const std::string& line, UnihanTable* table);

// Stroke orders as digits 1..5 (h s p n z), in the order the table lists them for a character:
// the first is taken as the Mainland order, a second one (where given) as the traditional.
using StrokeTable = std::map<char32_t, std::vector<std::string>>;
bool LoadStrokeOrders(const std::string& path, StrokeTable* table, std::string* error);
void AddStrokeLine(const std::string& line, StrokeTable* table);

// Radical number → its character (the unified ideograph), and the simplified forms ("120'").
struct RadicalTable {
  std::map<int, char32_t> traditional;
  std::map<int, char32_t> simplified;
};
bool LoadRadicals(const std::string& path, RadicalTable* table, std::string* error);

}  // namespace demo

#endif  // ETOVASK_TOOLS_DEMO_UNIHAN_H_
