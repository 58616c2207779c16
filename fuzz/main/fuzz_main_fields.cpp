// Field values of the dictionary as the result and information pages read them: code texts,
// readings, stroke orders, page values and the numbers kept in row boxes. Any text must give an
// answer, and the conversions must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

  const int32_t index = mainlogic::ParseCodeString(text);
  if (index < 0 || index > 0x1FFFF) std::abort();
  for (auto split : {mainlogic::SplitPinyin(text), mainlogic::SplitZhuyin(text)})
    if (split.syllable.size() + split.tone.size() != text.size() && !text.empty() &&
        split.syllable.size() != text.size())
      std::abort();
  const std::u16string glyphs = mainlogic::StrokeDigitsToGlyphs(text);
  if (mainlogic::StrokeGlyphsToDigits(glyphs).size() != glyphs.size()) std::abort();
  if (auto n = mainlogic::ParseBoxNumber(text)) {
    if (mainlogic::ParseBoxNumber(mainlogic::DecimalText(*n)) != n) std::abort();
  }
  (void)mainlogic::ParsePageValue(text);
  const std::u16string cut = mainlogic::CutToBytes(text, 255, [](std::u16string_view s) {
    return s.size() == 2 ? size_t{4} : (s[0] < 0x80 ? size_t{1} : size_t{2});
  });
  if (cut.size() > 255 || text.compare(0, cut.size(), cut) != 0) std::abort();
  return 0;
}
