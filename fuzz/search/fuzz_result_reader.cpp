// Result documents come from the engine or, on the network road, from a server: every reader
// must stay inside the document whatever it holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "search/local_query.h"
#include "search/result_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t number = static_cast<int8_t>(data[0]);
  const int16_t field = static_cast<int8_t>(data[1]);
  data += 2;
  size -= 2;
  // Exactly the document's units in their own buffer, so a read past them is caught.
  std::u16string doc(size / 2, u'\0');
  for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));

  (void)velsearch::ParseResultLength(doc);
  (void)velsearch::ParseResultNumber(doc);
  velsearch::FieldHit hit = velsearch::FindFieldByResultNo(doc, number, field);
  std::string out;
  if (hit.field_found) {
    (void)velsearch::RadicalHex(hit.value, &out);
    (void)velsearch::ZhuYinHex(hit.value, &out);
    (void)velsearch::FirstUnitOf(hit.value);
  }
  (void)velsearch::FindFieldByRecordNo(doc, number, field);
  (void)velsearch::FirstFieldValue(doc, field);
  (void)velsearch::DecodeHexReading(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
