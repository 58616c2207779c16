// The texts the local road hands to the engine: query strings, lookup keys and the few
// transformations of an argument that happen before a search.
#ifndef ETOVASK_SEARCH_LOCAL_QUERY_H_
#define ETOVASK_SEARCH_LOCAL_QUERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velsearch {

// Field masks of the dictionary record as the local road asks for them.
inline constexpr uint32_t kRowFields = 98323;       // fields 1, 2, 5, 16, 17: a result row
inline constexpr uint32_t kRecordFields = 8388607;  // fields 1-23: a whole record
inline constexpr uint32_t kJapanFields = 31;        // fields 1-5 of the Japanese readings
inline constexpr uint32_t kFirstField = 1;

// Databases by role.
inline constexpr int32_t kDictionaryDb = 0;
inline constexpr int32_t kVoiceDb = 3;
inline constexpr int32_t kJapanDb = 4;
inline constexpr int32_t kGlyphDb = 5;

// Entries below this number and pages below the other lie in database 1, the rest in 2.
inline constexpr int32_t kFirstDiscEntryLimit = 14995;
inline constexpr int32_t kFirstDiscPageLimit = 594;

std::u16string RecordQuery(int32_t record_no);
std::u16string StrokeOrderQuery(std::u16string_view order, bool mainland, int32_t start, int32_t number);
std::u16string StrokeCountQuery(int16_t strokes, bool mainland, int32_t start, int32_t number);
std::u16string JapanVoiceQuery(char16_t character);
std::u16string VoiceQuery(std::u16string_view reading);

// "0-" and four or more lower-case hex digits of the unit: the code text of a head character.
std::u16string WordKey(char16_t character);
// The headword glyph key of an index: "0-XXXX" below 0x10000, else "2-" and the index less
// 0x10000, upper-case hex.
std::u16string GlyphKey(int32_t index);

// The Japanese reading conditions: the text without leading and trailing blanks and ideographic
// spaces, framed by one blank on either side.
std::u16string JapanReadingCondition(std::u16string_view text);

// The text of a reading given as groups of four hex digits, one UTF-16 unit per group. Nothing
// when the length is not a multiple of four, a group is not four hex digits, or the reading
// would hold more than nine units.
std::optional<std::u16string> DecodeHexReading(std::string_view encoded);

// The configuration file of a folder path: everything up to the last "/" and "config.ini".
// A path without a folder part names the current folder's file.
std::string ConfigPathFor(std::string_view path);

// Which image database holds an entry (by entry number) or a page (by page number).
int32_t ImageDatabaseForEntry(int32_t entry_no);
int32_t ImageDatabaseForPage(int32_t page_no);

// The disc prompt that asks for data disc `db`.
std::u16string DiscPrompt(int32_t db);

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_LOCAL_QUERY_H_
