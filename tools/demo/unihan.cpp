/*
 * Turns the text files behind the demo dictionary into lookup tables keyed by code point or
 * radical number. Each loader reads a whole file into memory, splits it into lines and filters or
 * parses them one at a time into the caller's table. Malformed lines are skipped silently, while
 * an unreadable file makes the loader return false with a message. The loaders don't clear the
 * table first, so entries added before a failure stay in it.
 */
#include "tools/demo/unihan.h"

#include <bzlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace demo {
namespace {

// Decompresses in 64 KiB steps and appends to `out`; after a failure, whatever was decoded so far
// is still there.
bool ReadBz2(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int err = BZ_OK;
  BZFILE* bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0);
  bool ok = err == BZ_OK;
  char buf[1 << 16];
  while (ok) {
    int n = BZ2_bzRead(&err, bz, buf, sizeof buf);
    // BZ_STREAM_END arrives together with the last bytes, so it counts as success and they are
    // appended before the loop ends.
    if (err != BZ_OK && err != BZ_STREAM_END) {
      ok = false;
      break;
    }
    out->append(buf, static_cast<size_t>(n));
    if (err == BZ_STREAM_END) break;
  }
  BZ2_bzReadClose(&err, bz);
  std::fclose(f);
  return ok;
}

bool ReadPlain(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// "U+570B" → 0x570B; 0 when the text is not a code point.
char32_t ParseCodePoint(const std::string& text) {
  // "U+" and four digits make six characters, the shortest form accepted. Parsing stops at the
  // first character that is not a hex digit.
  if (text.size() < 6 || text.compare(0, 2, "U+") != 0) return 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
  if (end == text.c_str() + 2 || v > 0x10FFFF) return 0;
  return static_cast<char32_t>(v);
}

template <typename Fn>
void ForEachLine(const std::string& text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline is still delivered.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fn(line);
    pos = end + 1;
  }
}

}  // namespace

void AddUnihanLine(const std::string& line, UnihanTable* table) {
  if (line.empty() || line[0] == '#') return;
  size_t t1 = line.find('\t');
  if (t1 == std::string::npos) return;
  size_t t2 = line.find('\t', t1 + 1);
  if (t2 == std::string::npos) return;
  char32_t cp = ParseCodePoint(line.substr(0, t1));
  if (cp == 0) return;
  std::string field = line.substr(t1 + 1, t2 - t1 - 1);
  std::string value = line.substr(t2 + 1);

  static const char* const kVariantFields[] = {
      "kTraditionalVariant", "kSimplifiedVariant", "kSemanticVariant",
      "kSpecializedSemanticVariant", "kZVariant", "kSpoofingVariant", "kCompatibilityVariant"};
  for (const char* name : kVariantFields) {
    if (field != name) continue;
    // "U+56EF<kMeyerWempe U+5700": keep the code points, drop the sources.
    std::vector<char32_t>& list = (*table)[cp].variants[field];
    std::istringstream words(value);
    std::string word;
    while (words >> word) {
      // With no '<' in the word, find gives npos and substr keeps the whole word.
      char32_t v = ParseCodePoint(word.substr(0, word.find('<')));
      // A character listed as its own variant is dropped.
      if (v != 0 && v != cp) list.push_back(v);
    }
    return;
  }
  std::string* target = nullptr;
  // The table is indexed only inside a matching branch, so a line with some other property creates
  // no entry. A repeated property replaces the earlier value, whereas variants accumulate.
  if (field == "kMandarin") target = &(*table)[cp].mandarin;
  else if (field == "kHanyuPinyin") target = &(*table)[cp].hanyu_pinyin;
  else if (field == "kRSUnicode") target = &(*table)[cp].rs_unicode;
  else if (field == "kTotalStrokes") target = &(*table)[cp].total_strokes;
  else if (field == "kDefinition") target = &(*table)[cp].definition;
  else if (field == "kJapaneseOn") target = &(*table)[cp].japanese_on;
  else if (field == "kJapaneseKun") target = &(*table)[cp].japanese_kun;
  if (target) *target = value;
}

bool LoadUnihan(const std::string& dir, UnihanTable* table, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int files = 0;
  // With `ec` passed, a directory that cannot be opened gives an empty loop instead of an
  // exception, and the check for zero files reports it.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("Unihan_", 0) != 0) continue;
    std::string text;
    bool ok = false;
    // The size test comes first because size() - 8 would wrap around for a shorter name.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".txt.bz2") == 0) {
      ok = ReadBz2(entry.path().string(), &text);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) {
      ok = ReadPlain(entry.path().string(), &text);
    } else {
      continue;
    }
    if (!ok) {
      *error = "cannot read " + entry.path().string();
      return false;
    }
    ForEachLine(text, [&](const std::string& line) { AddUnihanLine(line, table); });
    ++files;
  }
  if (files == 0) {
    *error = "no Unihan files in " + dir + " (Debian package unicode-data)";
    return false;
  }
  return true;
}

void AddStrokeLine(const std::string& line, StrokeTable* table) {
  size_t tab = line.find('\t');
  if (tab == std::string::npos || line.empty() || line[0] == '#') return;
  std::u16string ch = platform::Utf8ToUtf16(line.substr(0, tab));
  char32_t cp = 0;
  if (ch.size() == 1) {
    cp = ch[0];
  } else if (ch.size() == 2 && ch[0] >= 0xD800 && ch[0] < 0xDC00 && ch[1] >= 0xDC00 &&
             ch[1] < 0xE000) {
    // Joins a surrogate pair: D840 DC00 gives 0x10000 + (0x40 << 10) + 0 = 0x20000.
    cp = 0x10000 + ((static_cast<char32_t>(ch[0]) - 0xD800) << 10) + (ch[1] - 0xDC00);
  } else {
    return;
  }
  std::string digits;
  size_t end = line.find('\t', tab + 1);
  // The code ends at a second tab, if there is one, so later columns are ignored. "hspnz" becomes
  // "12345".
  for (size_t i = tab + 1; i < line.size() && i != end; ++i) {
    switch (line[i]) {
      case 'h': digits.push_back('1'); break;
      case 's': digits.push_back('2'); break;
      case 'p': digits.push_back('3'); break;
      case 'n': digits.push_back('4'); break;
      case 'z': digits.push_back('5'); break;
      default: return;  // not a stroke code: a header line or a phrase
    }
  }
  // The table is touched only after the whole code has proved valid, so a rejected line leaves no
  // empty entry behind.
  if (digits.empty()) return;
  std::vector<std::string>& orders = (*table)[cp];
  // Repeats are dropped without reordering, since a position in the list tells the Mainland order
  // from the traditional one.
  for (const std::string& known : orders) {
    if (known == digits) return;
  }
  orders.push_back(digits);
}

bool LoadStrokeOrders(const std::string& path, StrokeTable* table, std::string* error) {
  std::string text;
  if (!ReadPlain(path, &text)) {
    *error = "cannot read " + path + " (Debian package rime-data-stroke)";
    return false;
  }
  bool body = false;  // entries follow the YAML header's "..." line
  ForEachLine(text, [&](const std::string& line) {
    if (!body) {
      // The "..." line itself only flips the flag; parsing starts with the line after it.
      body = line == "...";
      return;
    }
    AddStrokeLine(line, table);
  });
  return true;
}

bool LoadRadicals(const std::string& path, RadicalTable* table, std::string* error) {
  std::string text;
  if (!ReadPlain(path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  ForEachLine(text, [&](const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    // "120'; 2EB0; 7E9F": number (with ' for the simplified form), radical, ideograph.
    int number = std::atoi(line.c_str());
    // atoi stops at the apostrophe or semicolon, so "120'" gives 120; text without a leading
    // number gives 0 and is skipped.
    if (number <= 0) return;
    size_t last = line.rfind(';');
    if (last == std::string::npos) return;
    // The ideograph is the last field, and strtoul skips the space before it: " 7E9F" gives
    // 0x7E9F.
    char32_t ideograph = static_cast<char32_t>(std::strtoul(line.c_str() + last + 1, nullptr, 16));
    if (ideograph == 0) return;
    // In "120'; ..." the apostrophe is at 3 and the semicolon at 4, so the form is simplified.
    // Without an apostrophe find gives npos, which is never smaller.
    bool simplified = line.find('\'') < line.find(';');
    (simplified ? table->simplified : table->traditional)[number] = ideograph;
  });
  if (table->traditional.empty()) {
    *error = "no radicals in " + path;
    return false;
  }
  return true;
}

}  // namespace demo
