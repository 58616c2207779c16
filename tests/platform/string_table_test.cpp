/*
 * Checks how a locale name picks a language, how the environment and an override decide the
 * current one, and where a text lookup falls back. Registrars at namespace scope fill the shared
 * tables before the tests run. The override outlives a test, so each test that sets it ends by
 * putting it back to 0.
 */
#include "platform/string_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace platform {
namespace {

const StringEntry kEnglish[] = {{1, u"Setup"}, {2, u"e-Tovask Dictionary"}};
const StringEntry kTraditional[] = {{1, u"\u5B89\u88DD"}, {2, u"\u96FB\u5B50"}, {160, u"\u932F"}};
// Deliberately short: ids 2 and 160 are absent, which makes lookups in this language fall back to
// another table.
const StringEntry kSimplified[] = {{1, u"\u5B89\u88C5"}};
StringTableRegistrar english(kLangEnUs, kEnglish);
StringTableRegistrar traditional(kLangZhTw, kTraditional);
StringTableRegistrar simplified(kLangZhCn, kSimplified);

TEST(StringTable, LanguageFromLocale) {
  struct Case {
    const char* locale;
    LangId want;
  } cases[] = {
      {"zh_TW.UTF-8", 1028}, {"zh_HK", 1028},      {"zh_CN.UTF-8", 2052}, {"zh_SG", 2052},
      {"zh", 2052},          {"en_US.UTF-8", 1033}, {"C", 1033},           {"", 1033},
      {"de_DE", 1033},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageFromLocale(c.locale), c.want) << c.locale;
}

TEST(StringTable, EnvironmentOrderAndOverride) {
  setenv("LC_ALL", "zh_TW.UTF-8", 1);
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(UiLanguage(), kLangZhTw);  // LC_ALL wins over LANG
  unsetenv("LC_ALL");
  // A value inherited from the shell could otherwise decide before LANG is looked at.
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(UiLanguage(), kLangZhCn);
  SetUiLanguage(kLangEnUs);
  EXPECT_EQ(UiLanguage(), kLangEnUs);
  // 0 drops the override, so the next call reads the environment again.
  SetUiLanguage(0);
  unsetenv("LANG");
  EXPECT_EQ(UiLanguage(), kLangEnUs);
}

TEST(StringTable, LoadsWithFallback) {
  SetUiLanguage(kLangZhCn);
  EXPECT_EQ(LoadString(1), u"\u5B89\u88C5");
  EXPECT_EQ(LoadString(2), u"e-Tovask Dictionary");  // missing in 2052: English
  EXPECT_EQ(LoadString(160), u"\u932F");             // only one table has it
  EXPECT_EQ(LoadString(999), u"");
  SetUiLanguage(kLangZhTw);
  EXPECT_EQ(LoadString(1), u"\u5B89\u88DD");
  std::u16string s;
  // Naming the language turns fallback off: id 2 fails here although LoadString(2) found the
  // English text.
  EXPECT_FALSE(LoadString(kLangZhCn, 2, &s));
  // A second registration of an id keeps the first text.
  const StringEntry again[] = {{1, u"other"}};
  RegisterStrings(kLangZhTw, again);
  EXPECT_EQ(LoadString(1), u"\u5B89\u88DD");
  SetUiLanguage(0);
}

}  // namespace
}  // namespace platform
