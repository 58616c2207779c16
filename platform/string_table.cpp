/*
 * Keeps a module's texts in one map keyed by language and id, filled by RegisterStrings and read
 * by both forms of LoadString. The form without a language asks UiLanguage first and then widens
 * its search. One mutex guards the map and the forced language.
 */
#include "platform/string_table.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

struct Tables {
  std::mutex mu;
  // The views point at the registered texts themselves; nothing is copied until a lookup succeeds.
  std::map<std::pair<LangId, uint32_t>, std::u16string_view> texts;
  LangId forced = 0;
};

Tables& State() {
  static Tables* t = new Tables;
  return *t;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

void RegisterStrings(LangId lang, std::span<const StringEntry> entries) {
  Tables& t = State();
  std::lock_guard<std::mutex> lock(t.mu);
  for (const StringEntry& e : entries) {
    if (e.text != nullptr) t.texts.emplace(std::make_pair(lang, e.id), e.text);
  }
}

LangId LanguageFromLocale(std::string_view locale) {
  // Must come before the plain "zh" test, which these two names would also pass.
  if (StartsWith(locale, "zh_TW") || StartsWith(locale, "zh_HK")) return kLangZhTw;
  if (StartsWith(locale, "zh")) return kLangZhCn;
  return kLangEnUs;
}

LangId UiLanguage() {
  {
    // The lock ends with this block, so the environment is read without it.
    Tables& t = State();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.forced != 0) return t.forced;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return LanguageFromLocale(v);
  }
  return kLangEnUs;
}

void SetUiLanguage(LangId lang) {
  Tables& t = State();
  std::lock_guard<std::mutex> lock(t.mu);
  t.forced = lang;
}

bool LoadString(LangId lang, uint32_t id, std::u16string* out) {
  Tables& t = State();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.texts.find({lang, id});
  if (it == t.texts.end()) return false;
  *out = std::u16string(it->second);
  return true;
}

std::u16string LoadString(uint32_t id) {
  std::u16string s;
  const LangId ui = UiLanguage();
  if (LoadString(ui, id, &s) || LoadString(kLangEnUs, id, &s)) return s;
  for (LangId lang : {kLangZhTw, kLangZhCn}) {
    if (LoadString(lang, id, &s)) return s;
  }
  // Locked only now, because the LoadString calls above take the same non-recursive mutex.
  Tables& t = State();
  std::lock_guard<std::mutex> lock(t.mu);
  for (const auto& [key, text] : t.texts) {
    if (key.second == id) return std::u16string(text);
  }
  return s;
}

}  // namespace platform
