// String tables compiled into each program: texts by (language, id), as resources were. Each
// module (program or control library) has its own tables, like resources had.
#ifndef ETOVASK_PLATFORM_STRING_TABLE_H_
#define ETOVASK_PLATFORM_STRING_TABLE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using LangId = uint16_t;
constexpr LangId kLangZhTw = 1028;  // Traditional Chinese
constexpr LangId kLangEnUs = 1033;  // English
constexpr LangId kLangZhCn = 2052;  // Simplified Chinese

struct StringEntry {
  uint32_t id;
  const char16_t* text;
};

// Adds the entries of one language; an id given twice keeps its first text. The texts must live
// as long as the program (string literals do).
void RegisterStrings(LangId lang, std::span<const StringEntry> entries);

// The language of a POSIX locale name: zh_TW and zh_HK give 1028, any other zh 2052, anything
// else 1033 (also "C", "POSIX" and "").
LangId LanguageFromLocale(std::string_view locale);
// The user's language from LC_ALL, LC_MESSAGES or LANG (the first that is set), unless
// SetUiLanguage chose one.
LangId UiLanguage();
// Fixes the language (tests, or a program with one language); 0 returns to the environment.
void SetUiLanguage(LangId lang);

// The text of `id` in the UI language; when that table lacks it, the English one, then any
// language that has it (a program with a single table answers in it for every user). "" when
// no table holds the id.
std::u16string LoadString(uint32_t id);
// The text of `id` in exactly `lang`, if present.
bool LoadString(LangId lang, uint32_t id, std::u16string* out);

// Adds a table when a program starts: `static platform::StringTableRegistrar r(1028, kTable);`
struct StringTableRegistrar {
  StringTableRegistrar(LangId lang, std::span<const StringEntry> entries) {
    RegisterStrings(lang, entries);
  }
};

}  // namespace platform

#endif  // ETOVASK_PLATFORM_STRING_TABLE_H_
