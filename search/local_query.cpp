/*
 * Builds the comma-separated query strings, hexadecimal keys and disc choices used for local
 * searches. The functions share no state: each builds its result from its arguments and fixed
 * text, through small helpers for widening, decimal and hex.
 */
#include "search/local_query.h"

#include <cstdio>

#include "platform/text.h"

namespace velsearch {
namespace {

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::u16string Decimal(int32_t v) { return platform::Decimal(v).text(); }

std::u16string HexKey(char plane, uint32_t code, bool upper) {
  char buf[16];
  // Pads to at least four digits and lets larger codes run longer; even eight digits fit the
  // buffer.
  std::snprintf(buf, sizeof buf, upper ? "%c-%04X" : "%c-%04x", plane, code);
  return Widen(buf);
}

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\u3000'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::u16string RecordQuery(int32_t record_no) {
  return u"1,3,0,0,1,8388607,0,0," + Decimal(record_no) + u",1,0,0,0";
}

// The `mainland` flag changes only the fifth field, 12 or 14; start and number become the ninth
// and tenth.
std::u16string StrokeOrderQuery(std::u16string_view order, bool mainland, int32_t start, int32_t number) {
  return std::u16string(mainland ? u"1,2,0,0,12,98323,0,0," : u"1,2,0,0,14,98323,0,0,") +
         Decimal(start) + u"," + Decimal(number) + u",0,0,#" + std::u16string(order) + u"*#";
}

// Has the same shape as the stroke-order query, with 7 or 10 as the fifth field and the plain
// count last.
std::u16string StrokeCountQuery(int16_t strokes, bool mainland, int32_t start, int32_t number) {
  return std::u16string(mainland ? u"1,2,0,0,7,98323,0,0," : u"1,2,0,0,10,98323,0,0,") +
         Decimal(start) + u"," + Decimal(number) + u",0,0," + Decimal(strokes);
}

std::u16string JapanVoiceQuery(char16_t character) {
  return u"1,2,4,0,0,31,0,0,0,1,0,0," + std::u16string(1, character);
}

std::u16string VoiceQuery(std::u16string_view reading) {
  return u"1,6,3,0,1,1,0,0,9,1,0,0," + std::u16string(reading);
}

// Uses lower-case digits where GlyphKey uses upper case: U+4E00 gives "0-4e00" here and "0-4E00"
// there.
std::u16string WordKey(char16_t character) { return HexKey('0', character, false); }

std::u16string GlyphKey(int32_t index) {
  if (index < 0x10000) return HexKey('0', static_cast<uint32_t>(index), true);
  // Indexes from 0x10000 restart at zero under prefix 2, so 0x10005 becomes "2-0005".
  return HexKey('2', static_cast<uint32_t>(index - 0x10000), true);
}

std::u16string JapanReadingCondition(std::u16string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && IsTrimmed(text[a])) ++a;
  while (b > a && IsTrimmed(text[b - 1])) --b;
  // Spaces within the text are kept; text made only of spaces gives two spaces.
  return u" " + std::u16string(text.substr(a, b - a)) + u" ";
}

// Turns each group of four hex digits into one unit, so "30423044" gives U+3042 U+3044. Empty
// input is a valid empty reading. A bad digit rejects everything, even after a "0000" group,
// because the cut comes last.
std::optional<std::u16string> DecodeHexReading(std::string_view encoded) {
  constexpr size_t kMaxUnits = 9;
  if (encoded.size() % 4 != 0 || encoded.size() / 4 > kMaxUnits) return std::nullopt;
  std::u16string out;
  for (size_t i = 0; i < encoded.size(); i += 4) {
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = HexValue(encoded[i + k]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<char16_t>(v));
  }
  // A "0000" group ends the reading, as it would end a terminated text.
  size_t nul = out.find(u'\0');
  if (nul != std::u16string::npos) out.resize(nul);
  return out;
}

std::string ConfigPathFor(std::string_view path) {
  size_t slash = path.rfind('/');
  // Keeps the slash: "a/b.vdb" gives "a/config.ini", and a bare name gives "config.ini".
  std::string folder = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
  return folder + "config.ini";
}

// The limit itself already belongs to database 2.
int32_t ImageDatabaseForEntry(int32_t entry_no) { return entry_no < kFirstDiscEntryLimit ? 1 : 2; }
int32_t ImageDatabaseForPage(int32_t page_no) { return page_no < kFirstDiscPageLimit ? 1 : 2; }

std::u16string DiscPrompt(int32_t db) { return u"請放入第" + Decimal(db) + u"張光盤"; }

}  // namespace velsearch
