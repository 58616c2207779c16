// Reading single values out of a result document. The documents are never parsed as XML: each
// reader finds the writer's fixed marks by plain substring search, so the marks below must stay
// spelled exactly as the writer spells them, blanks included. Every search is bounded by the
// document's own length and stops at its first NUL unit, as a terminated text would.
#ifndef ETOVASK_SEARCH_RESULT_READER_H_
#define ETOVASK_SEARCH_RESULT_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace velsearch {

// The two counts of the request echo: `<length>` (total hits) and `<number>` (hits asked for).
// 0 when the element is missing, unterminated, longer than 10 units or outside int32.
int32_t ParseResultLength(std::u16string_view doc);
int32_t ParseResultNumber(std::u16string_view doc);

// What a by-result-number lookup found. `row_found` is set as soon as the row's record number is
// known (callers publish it even when the field is then missing).
struct FieldHit {
  bool row_found = false;
  int32_t record_no = 0;
  bool field_found = false;
  std::u16string_view value;
};

// Field `field_no` of the row whose result number is `result_no`.
FieldHit FindFieldByResultNo(std::u16string_view doc, int32_t result_no, int16_t field_no);
// Field `field_no` of the first row whose record number is `record_no`.
FieldHit FindFieldByRecordNo(std::u16string_view doc, int32_t record_no, int16_t field_no);

// The value of the first `<field no="N">` of the rows part, or empty when it is not there; used
// for the one-row reply of the Japanese readings.
std::u16string_view FirstFieldValue(std::u16string_view doc, int16_t field_no);

// The radical value written as lower-case hex of its one unit ("0" for an empty value); false for
// a value of two or more units.
bool RadicalHex(std::u16string_view value, std::string* out);
// Each unit as lower-case hex in a four-character cell: four-digit units join up, and a unit with
// fewer digits ends the text after its own digits. False for a value of more than six units,
// which the cells have no room for.
bool ZhuYinHex(std::u16string_view value, std::string* out);
// The first unit of a one- or two-unit value, else 0.
int32_t FirstUnitOf(std::u16string_view value);

// The document as a terminated text: everything before its first NUL unit.
std::u16string_view TerminatedView(std::u16string_view doc);

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_RESULT_READER_H_
