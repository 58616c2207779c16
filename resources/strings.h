// The main program's string table (language 1028, Traditional Chinese): message texts, captions
// and tooltips by number, compiled in.
#ifndef ETOVASK_RESOURCES_STRINGS_H_
#define ETOVASK_RESOURCES_STRINGS_H_

#include <string_view>

namespace resources {

inline constexpr int kMainStringLanguage = 1028;
inline constexpr int kFirstMainString = 101;
inline constexpr int kLastMainString = 165;

// The text of string `id`; empty for a number the table does not hold.
std::u16string_view MainString(int id);

// Calls `fn(id, text)` for every string of the table, in increasing id order; used to hand the
// table to a process-wide string-table registry.
template <typename Fn>
void ForEachMainString(Fn fn) {
  for (int id = kFirstMainString; id <= kLastMainString; ++id) {
    std::u16string_view text = MainString(id);
    if (!text.empty()) fn(id, text);
  }
}

// Hands the table to the process-wide string tables as language 1028, once.
void RegisterMainStrings();

}  // namespace resources

#endif  // ETOVASK_RESOURCES_STRINGS_H_
